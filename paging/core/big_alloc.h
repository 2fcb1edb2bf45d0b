// Allocators for the arrays that grow with the trace. BigAllocator (the page
// map, the policies' tables): blocks of BIG_BLOCK bytes or more are aligned
// to 2 MiB and, on Linux, offered to the kernel for transparent huge pages:
// a fraction of the page faults and TLB misses of 4 KiB pages.
//
// SpillAllocator (the references, their write bits, next uses: arrays read
// and written in order): on Linux a block of SPILL_BLOCK bytes or more is a
// shared mapping of a temporary file, unlinked at once, in $TMPDIR (else
// /tmp). Its pages are the file's cache, which the kernel may write out and
// drop, so a trace far larger than memory can be held; releaseBehind() lets
// go of a range that has been passed, so that the process keeps only the
// pages it is working on. Like BigRawAllocator, it leaves the elements of a
// vector made or grown without a value unwritten: resize(n) and a vector of
// n elements hold garbage until filled (pass a value for zeros), so that a
// large array is written once, and where the caller chooses, on several
// threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

constexpr std::size_t BIG_BLOCK = std::size_t{4} << 20; // smallest block given huge pages
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20; // alignment of those blocks

template <class T> struct BigAllocator {
    using value_type = T;

    BigAllocator() = default;
    template <class U> BigAllocator(const BigAllocator<U> &) noexcept {}

    T *allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        std::size_t bytes = n * sizeof(T);
        if (bytes < BIG_BLOCK)
            return static_cast<T *>(::operator new(bytes));
        std::size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
#ifdef _WIN32
        void *p = _aligned_malloc(rounded, HUGE_PAGE);
#else
        void *p = std::aligned_alloc(HUGE_PAGE, rounded);
#endif
        if (!p)
            throw std::bad_alloc();
#ifdef __linux__
        madvise(p, rounded, MADV_HUGEPAGE);
#endif
        return static_cast<T *>(p);
    }

    void deallocate(T *p, std::size_t n) noexcept
    {
        if (n * sizeof(T) < BIG_BLOCK) {
            ::operator delete(p);
            return;
        }
#ifdef _WIN32
        _aligned_free(p);
#else
        std::free(p);
#endif
    }

    template <class U> bool operator==(const BigAllocator<U> &) const noexcept
    {
        return true;
    }
};

template <class T> using BigVector = std::vector<T, BigAllocator<T>>;

// The construct() of an allocator that leaves the elements of a vector made
// or grown without a value default-initialised (for a trivial type: not
// written), so that a caller may fill a large array on several threads.
struct RawConstruct {
    template <class U> void construct(U *p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// BigAllocator with RawConstruct.
template <class T> struct BigRawAllocator : BigAllocator<T>, RawConstruct {
    template <class U> struct rebind {
        using other = BigRawAllocator<U>;
    };
    BigRawAllocator() = default;
    template <class U> BigRawAllocator(const BigRawAllocator<U> &) noexcept {}
};

template <class T> using RawVector = std::vector<T, BigRawAllocator<T>>;

constexpr std::size_t SPILL_BLOCK = std::size_t{256} << 20; // smallest block held in a temporary file

// A shared mapping of a new, unlinked temporary file of bytes bytes (its
// length rounded up to a huge page), or null where that is not to be had
// (not Linux; no temporary folder; a full file system fails later, as a bus
// error on the write that finds no space, which mapTemporary guards against
// by reserving the blocks: it returns null when they cannot be reserved).
void *mapTemporary(std::size_t bytes);

// Unmaps a block of mapTemporary.
void unmapTemporary(void *p, std::size_t bytes) noexcept;

// Whether [p, p + bytes) lies in a block of mapTemporary.
bool isTemporaryMapping(const void *p) noexcept;

// Lets go of the whole pages in [p, p + bytes) of a block of mapTemporary:
// their content stays in the file and comes back when read. A range of any
// other memory is left alone.
void releaseBehind(const void *p, std::size_t bytes) noexcept;

constexpr std::size_t KERNEL_SLICE = std::size_t{1} << 22; // references a kernel takes between releases

// The smallest block that spills, SPILL_BLOCK, and the references a kernel
// takes between releases, KERNEL_SLICE, unless a test sets them lower (the
// slice to a multiple of 64, so that a slice's write bits are whole words).
std::size_t spillBlock() noexcept;
void setSpillBlock(std::size_t bytes) noexcept;
std::size_t kernelSlice() noexcept;
void setKernelSlice(std::size_t references) noexcept;

// Measured: clock's kernel 49% less time with bits at 20.6M pages, fifo's 41% at 37M (20% more at 20.6M).
constexpr std::uint32_t BITS_FROM = std::uint32_t{1} << 24; // least pages whose kernels keep flags as bits

// The least distinct pages for which a kernel keeps a flag a page as a bit
// rather than a byte (policies/policy_util.h), BITS_FROM unless a test sets
// it lower.
std::uint32_t bitsFrom() noexcept;
void setBitsFrom(std::uint32_t pages) noexcept;

template <class T> struct SpillAllocator : RawConstruct {
    using value_type = T;

    SpillAllocator() = default;
    template <class U> SpillAllocator(const SpillAllocator<U> &) noexcept {}

    T *allocate(std::size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        if (n * sizeof(T) >= spillBlock())
            if (void *p = mapTemporary(n * sizeof(T)))
                return static_cast<T *>(p);
        return BigAllocator<T>().allocate(n);
    }

    void deallocate(T *p, std::size_t n) noexcept
    {
        if (isTemporaryMapping(p))
            unmapTemporary(p, n * sizeof(T));
        else
            BigAllocator<T>().deallocate(p, n);
    }

    template <class U> bool operator==(const SpillAllocator<U> &) const noexcept { return true; }
};

template <class T> using SpillVector = std::vector<T, SpillAllocator<T>>;

constexpr std::size_t SPILL_SLICE = std::size_t{16} << 20; // bytes copied or released at a time

// Makes room in v for at least need elements (doubling), as reserve would;
// a block that spills is copied a slice at a time, each slice released once
// copied, so that growing never holds both blocks in memory.
template <class T> void reserveSpilled(SpillVector<T> &v, std::size_t need)
{
    if (need <= v.capacity())
        return;
    std::size_t capacity = std::max(need, v.capacity() * 2);
    if (capacity * sizeof(T) < spillBlock()) {
        v.reserve(capacity);
        return;
    }
    SpillVector<T> grown;
    grown.reserve(capacity);
    const std::size_t slice = std::max<std::size_t>(SPILL_SLICE / sizeof(T), 1);
    for (std::size_t at = 0; at < v.size(); at += slice) {
        std::size_t n = std::min(slice, v.size() - at);
        grown.insert(grown.end(), v.begin() + static_cast<std::ptrdiff_t>(at),
                     v.begin() + static_cast<std::ptrdiff_t>(at + n));
        releaseBehind(v.data() + at, n * sizeof(T));
        releaseBehind(grown.data() + at, n * sizeof(T));
    }
    v.swap(grown);
}
