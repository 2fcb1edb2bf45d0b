#include "io/mapped_file.h"

#ifndef _WIN32

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <map>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t MAX_MAPPINGS = 16;                    // mappings live at once
constexpr std::size_t RELEASE_STEP = std::size_t{32} << 20; // bytes released behind the reader at a time

// A live mapping as the handler sees it. Invariant: begin is 0 for a free
// slot; lostFrom is the lowest page of the slot's mapping replaced by
// zeros, UINTPTR_MAX while none is.
struct MappingSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::uintptr_t> lostFrom{UINTPTR_MAX};
};

MappingSlot slots[MAX_MAPPINGS];
struct sigaction previousAction;
std::uintptr_t pageBytes = 0;

// SIGBUS: for a page of a live mapping, a page of zeros in its place and the
// page noted; for anything else, what was there before.
void onBusError(int signal, siginfo_t *info, void *context)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (MappingSlot &s : slots) {
        const std::uintptr_t begin = s.begin.load();
        if (begin == 0 || at < begin || at >= s.end.load())
            continue;
        const std::uintptr_t page = at & ~(pageBytes - 1);
        char *start = static_cast<char *>(info->si_addr) - (at - page);
        if (mmap(start, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            break;
        std::uintptr_t lost = s.lostFrom.load();
        while (page < lost && !s.lostFrom.compare_exchange_weak(lost, page)) {
        }
        return;
    }
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
    } else {
        // The faulting access runs again and meets the default action.
        static_cast<void>(std::signal(SIGBUS, SIG_DFL));
    }
}

// Installs the handler once; says whether it is in place.
bool handlerInstalled()
{
    static const bool installed = [] {
        const long page = sysconf(_SC_PAGESIZE);
        if (page <= 0)
            return false;
        pageBytes = static_cast<std::uintptr_t>(page);
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &previousAction) == 0;
    }();
    return installed;
}

} // namespace

// Invariant: base .. base + length is mapped, data = base + skip the first
// byte asked for; released holds the released ranges past releasedTo, by
// start, none touching another; [base, base + given) has been given back.
struct MappedFile {
    MappingSlot *slot = nullptr;
    char *base = nullptr;
    std::size_t length = 0;
    const char *data = nullptr;
    std::mutex lock;
    std::map<std::size_t, std::size_t> released; // offsets from base: start -> end
    std::size_t releasedTo = 0;                  // every byte before it is released
    std::size_t given = 0;

    ~MappedFile()
    {
        slot->begin.store(0);
        munmap(base, length);
    }
};

std::shared_ptr<MappedFile> mapFile(int fd, std::uint64_t offset, std::uint64_t size)
{
    if (size == 0 || !handlerInstalled())
        return nullptr;
    const std::uint64_t skip = offset % pageBytes;
    if (size > SIZE_MAX - skip)
        return nullptr;
    MappingSlot *slot = nullptr;
    for (MappingSlot &s : slots) {
        std::uintptr_t free = 0;
        if (s.begin.compare_exchange_strong(free, 1)) {
            slot = &s;
            break;
        }
    }
    if (!slot)
        return nullptr;
    const auto length = static_cast<std::size_t>(size + skip);
    void *base = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset - skip));
    if (base == MAP_FAILED) {
        slot->begin.store(0);
        return nullptr;
    }
    madvise(base, length, MADV_SEQUENTIAL);
    auto m = std::make_shared<MappedFile>();
    m->slot = slot;
    m->base = static_cast<char *>(base);
    m->length = length;
    m->data = m->base + skip;
    m->releasedTo = skip;
    slot->lostFrom.store(UINTPTR_MAX);
    slot->end.store(reinterpret_cast<std::uintptr_t>(m->base) + length);
    slot->begin.store(reinterpret_cast<std::uintptr_t>(m->base));
    return m;
}

const char *mappedData(const MappedFile &m)
{
    return m.data;
}

bool mappedIntact(const MappedFile &m, const char *data, std::size_t size)
{
    return m.slot->lostFrom.load() >= reinterpret_cast<std::uintptr_t>(data) + size;
}

void releaseMapped(MappedFile &m, const char *data, std::size_t size)
{
    std::lock_guard<std::mutex> hold(m.lock);
    std::size_t start = static_cast<std::size_t>(data - m.base), end = start + size;
    if (start <= m.releasedTo) {
        m.releasedTo = std::max(m.releasedTo, end);
    } else {
        m.released[start] = end;
    }
    for (auto next = m.released.begin(); next != m.released.end() && next->first <= m.releasedTo;
         next = m.released.erase(next))
        m.releasedTo = std::max(m.releasedTo, next->second);
    const std::size_t upTo = m.releasedTo / pageBytes * pageBytes;
    if (upTo - m.given >= RELEASE_STEP || (upTo > m.given && m.releasedTo == m.length)) {
        madvise(m.base + m.given, upTo - m.given, MADV_DONTNEED);
        m.given = upTo;
    }
}

#else

std::shared_ptr<MappedFile> mapFile(int, std::uint64_t, std::uint64_t)
{
    return nullptr;
}

#endif
