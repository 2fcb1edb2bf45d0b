/*
 * Backs large arrays with unlinked temporary files mapped into memory on Linux, and holds the
 * process-wide thresholds that callers read and may lower. A block enters the mappings list once
 * mapped and leaves it before it is unmapped; that list is how a pointer into such a block is told
 * from ordinary heap memory. On other systems mapping yields null, so SpillAllocator falls back to
 * BigAllocator.
 */
#include "core/big_alloc.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Relaxed order is enough for these three: each value stands alone and publishes no other data.
std::atomic<std::size_t> spillThreshold{SPILL_BLOCK};
std::atomic<std::size_t> sliceReferences{KERNEL_SLICE};
std::atomic<std::uint32_t> bitPages{BITS_FROM};

#ifdef __linux__
// The blocks of mapTemporary, by start and length: few at a time (a trace's
// arrays), so a short list under a lock does.
struct Mapping {
    const char *start;
    std::size_t bytes;
};
std::mutex mappingsLock;
std::vector<Mapping> mappings;

// Mapping and unmapping both round this way, so their lengths agree: 3 MiB becomes 4 MiB.
std::size_t roundedUp(std::size_t bytes)
{
    return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
}
#endif

} // namespace

std::size_t spillBlock() noexcept
{
    return spillThreshold.load(std::memory_order_relaxed);
}

void setSpillBlock(std::size_t bytes) noexcept
{
    spillThreshold.store(bytes, std::memory_order_relaxed);
}

std::size_t kernelSlice() noexcept
{
    return sliceReferences.load(std::memory_order_relaxed);
}

void setKernelSlice(std::size_t references) noexcept
{
    // Rounds down to whole 64s but not below 64: 200 gives 192, 10 gives 64.
    sliceReferences.store(std::max<std::size_t>(references / 64 * 64, 64), std::memory_order_relaxed);
}

std::uint32_t bitsFrom() noexcept
{
    return bitPages.load(std::memory_order_relaxed);
}

void setBitsFrom(std::uint32_t pages) noexcept
{
    bitPages.store(pages, std::memory_order_relaxed);
}

#ifdef __linux__
void *mapTemporary(std::size_t bytes)
{
    const char *dir = std::getenv("TMPDIR");
    std::string path = dir && *dir ? dir : "/tmp";
    path += "/paging-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        return nullptr;
    // With the name gone, the file's space is freed when its mapping ends, even if the process is
    // killed.
    unlink(path.c_str());
    const std::size_t rounded = roundedUp(bytes);
    // The blocks are reserved now: a mapping of a sparse file whose blocks
    // run out would fail on a write with SIGBUS.
    void *p = nullptr;
    if (posix_fallocate(fd, 0, static_cast<off_t>(rounded)) == 0) {
        p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            p = nullptr;
    }
    // The mapping keeps the file alive without the descriptor.
    close(fd);
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> hold(mappingsLock);
    mappings.push_back(Mapping{static_cast<const char *>(p), rounded});
    return p;
}

void unmapTemporary(void *p, std::size_t bytes) noexcept
{
    const std::size_t rounded = roundedUp(bytes);
    {
        // The entry goes before munmap: afterwards another thread may be given the same address,
        // and its new entry could be the one removed.
        std::lock_guard<std::mutex> hold(mappingsLock);
        for (std::size_t k = 0; k < mappings.size(); k++)
            if (mappings[k].start == p) {
                mappings[k] = mappings.back();
                mappings.pop_back();
                break;
            }
    }
    munmap(p, rounded);
}

bool isTemporaryMapping(const void *p) noexcept
{
    const char *c = static_cast<const char *>(p);
    std::lock_guard<std::mutex> hold(mappingsLock);
    for (const Mapping &m : mappings)
        if (c >= m.start && c < m.start + m.bytes)
            return true;
    return false;
}

void releaseBehind(const void *p, std::size_t bytes) noexcept
{
    // On private heap memory MADV_DONTNEED would discard the content, hence the check.
    if (bytes == 0 || !isTemporaryMapping(p))
        return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The whole pages inside the range: from its first page boundary on.
    char *start = static_cast<char *>(const_cast<void *>(p));
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(p);
    // With 4096-byte pages, an address 100 past a boundary skips 3996 bytes; of 10000 bytes, one
    // whole page is then released. The outer remainder makes an aligned address skip 0.
    const std::size_t skip = static_cast<std::size_t>((page - address % page) % page);
    if (bytes <= skip)
        return;
    const std::size_t whole = (bytes - skip) / page * page;
    if (whole > 0)
        madvise(start + skip, whole, MADV_DONTNEED);
}
#else
void *mapTemporary(std::size_t)
{
    return nullptr;
}

void unmapTemporary(void *, std::size_t) noexcept {}

bool isTemporaryMapping(const void *) noexcept
{
    return false;
}

void releaseBehind(const void *, std::size_t) noexcept {}
#endif
