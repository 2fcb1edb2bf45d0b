// paging translate: virtual addresses translated through a linear page
// table (its entries given, or a listing pasted) or walked through a
// multi-level table in a memory dump, or an exercise drawn from a seed; and
// paging quiz --topic translate, which asks such an exercise an address at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t MAX_TRANSLATE_INPUT = std::size_t{16} << 20; // bytes of a table, dump or address file
constexpr std::uint64_t MAX_TRANSLATE_QUIZ_COUNT = 100;            // exercises of one quiz handout (--count)

// paging translate with its arguments (argv[0] is "translate"). Returns
// the exit status; fails with a PagingError.
int translateMain(int argc, const char *const *argv);

// paging quiz --topic translate with its arguments (argv[0] is "quiz").
// Returns the exit status; fails with a PagingError.
int translateQuizMain(int argc, const char *const *argv);
