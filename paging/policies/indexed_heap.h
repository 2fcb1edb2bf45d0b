// A binary max-heap of (key, id) entries with the position of every id kept,
// so that a key can change in O(log size). Shared by the policies that pick
// their victim by a key: opt, lfu and mfu. Keys are unique among the entries.
#pragma once

#include <cstdint>
#include <vector>

#include "policies/policy.h"

struct HeapEntry {
    std::uint64_t key;
    std::uint32_t id;
    std::uint32_t aux; // the policy's own, carried with the entry (opt: the frame)
};

struct IndexedHeap {
    std::vector<HeapEntry> entries; // entries[0] has the largest key
    std::vector<std::uint32_t> pos; // pos[id] = index in entries, or NO_ID
};

inline IndexedHeap makeHeap(std::uint32_t ids, std::uint32_t capacity)
{
    IndexedHeap h;
    h.entries.reserve(capacity);
    h.pos.assign(ids, NO_ID);
    return h;
}

inline void heapPlace(IndexedHeap &h, std::size_t at, HeapEntry e)
{
    h.entries[at] = e;
    h.pos[e.id] = static_cast<std::uint32_t>(at);
}

// Moves the entry at index at up or down until the heap order holds again.
inline void heapFix(IndexedHeap &h, std::size_t at)
{
    HeapEntry e = h.entries[at];
    while (at > 0) {
        std::size_t parent = (at - 1) / 2;
        if (h.entries[parent].key >= e.key)
            break;
        heapPlace(h, at, h.entries[parent]);
        at = parent;
    }
    const std::size_t size = h.entries.size();
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= size)
            break;
        if (child + 1 < size && h.entries[child + 1].key > h.entries[child].key)
            child++;
        if (h.entries[child].key <= e.key)
            break;
        heapPlace(h, at, h.entries[child]);
        at = child;
    }
    heapPlace(h, at, e);
}

inline void heapPush(IndexedHeap &h, std::uint32_t id, std::uint64_t key, std::uint32_t aux = 0)
{
    h.entries.push_back({key, id, aux});
    heapFix(h, h.entries.size() - 1);
}

inline void heapUpdate(IndexedHeap &h, std::uint32_t id, std::uint64_t key)
{
    std::size_t at = h.pos[id];
    h.entries[at].key = key;
    heapFix(h, at);
}

// Replaces the entry with the largest key by (id, key); returns the old id.
inline std::uint32_t heapReplaceTop(IndexedHeap &h, std::uint32_t id, std::uint64_t key, std::uint32_t aux = 0)
{
    std::uint32_t old = h.entries[0].id;
    h.pos[old] = NO_ID;
    h.entries[0] = {key, id, aux};
    heapFix(h, 0);
    return old;
}
