// A hint to fetch memory that will be read soon; nothing where the compiler
// has no such builtin.
#pragma once

inline void prefetch(const void *p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}
