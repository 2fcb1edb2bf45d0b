// An allocator for the arrays that grow with the trace (references, next
// uses, the page map). Blocks of BIG_BLOCK bytes or more are aligned to
// 2 MiB and, on Linux, offered to the kernel for transparent huge pages:
// a fraction of the page faults and TLB misses of 4 KiB pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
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
