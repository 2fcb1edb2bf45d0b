// paging quiz: a seeded exercise in page replacement -- a short reference
// string, a frame count and a policy -- asked on the terminal step by step
// (or for its total of faults), or written out as a handout with its worked
// solution. The same seed draws the same exercise on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "policies/policy.h"

constexpr std::uint64_t QUIZ_LENGTH = 12;      // references of an exercise, unless --length
constexpr std::uint64_t QUIZ_PAGES = 6;        // distinct pages 0 .. QUIZ_PAGES-1 it draws from, unless --pages
constexpr std::uint64_t QUIZ_FRAMES = 3;       // frames, unless --frames
constexpr std::uint64_t MAX_QUIZ_LENGTH = 100; // --length
constexpr std::uint64_t MAX_QUIZ_PAGES = 100;  // --pages
constexpr std::uint64_t MAX_QUIZ_FRAMES = 16;  // --frames
constexpr std::uint64_t MAX_QUIZ_COUNT = 1000; // --count
constexpr std::uint64_t CLOCK_SEEDS = 1000000; // a seed from the clock is below this: short to note down
constexpr int QUIZ_DRAWS = 200;                // strings drawn at most in search of one with QUIZ_HITS hits
constexpr std::uint64_t QUIZ_HITS = 2;         // hits a drawn string has where the draws allow
constexpr int QUIZ_TRIES = 3;                  // unreadable answers to one question before it is given up
constexpr std::size_t MAX_ANSWER_BYTES = 200;  // of one answer line; a longer line is unreadable
constexpr std::size_t MAX_ANSWER_LINE = 65536; // bytes of an over-long line dropped in search of its end
constexpr std::size_t QUIZ_TEXT_WIDTH = 79;    // columns a policy's rule is wrapped at

// What an exercise is drawn from: the policies the seeds take in turn (none:
// fifo, lru and opt), each of fixed allocation with a rule to work by hand
// (PolicyDef::rule), frames < min(pages, length).
struct QuizSettings {
    std::uint64_t length = QUIZ_LENGTH;
    std::uint64_t pages = QUIZ_PAGES;
    std::uint64_t frames = QUIZ_FRAMES;
    std::vector<PolicyChoice> policies{};
};

// One exercise: the policy (of fixed allocation), its frames and the
// reference string.
struct Exercise {
    std::uint64_t seed = 0;
    PolicyChoice policy;
    std::uint64_t frames = 0;
    std::vector<std::uint64_t> refs;
};

// The exercise of this seed: its policy is q.policies[seed mod their
// number] (the classic ones when none are given). Its string holds every page 0 .. pages-1 when
// length allows, more distinct pages than frames, no page twice in a row,
// and, where one of QUIZ_DRAWS draws gives it, at least QUIZ_HITS hits.
Exercise drawExercise(const QuizSettings &q, std::uint64_t seed);

// paging quiz with its arguments (argv[0] is "quiz"): asks the exercise on
// standard input and output, or writes it (--print) and its solution
// (--solution). Returns the exit status; fails with a PagingError.
int quizMain(int argc, const char *const *argv);
