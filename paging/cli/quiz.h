// paging quiz: a seeded exercise in page replacement -- a short reference
// string, a frame count and a policy -- asked on the terminal step by step
// (or for its total of faults), or written out as a handout with its worked
// solution. The same seed draws the same exercise on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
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

// The terminal side of a quiz: its input and output, the answers echoed
// when they come from no terminal, so that the transcript reads as a
// session.
struct QuizConsole {
    std::FILE *in;
    std::FILE *out;
    bool echo;
};

// Standard input and output, echoing unless standard input is a terminal.
QuizConsole standardConsole();

// Writes text and flushes it; fails with an input error where it cannot.
void quizSay(QuizConsole &c, const std::string &text);

// One answer asked for: the line read, or the end of input, or no readable
// line in QUIZ_TRIES.
struct QuizReply {
    enum Kind { answered, ended, unreadable } kind = unreadable;
    std::string line;
};

// Says prompt and reads a line until readable takes it (a line longer than
// MAX_ANSWER_BYTES never is), saying help after each it does not, at most
// QUIZ_TRIES times. At the end of input a newline ends the prompt's line.
QuizReply askQuizLine(QuizConsole &c, const std::string &prompt, const std::string &help,
                      const std::function<bool(const std::string &)> &readable);

// "3 of 4 steps right": right answers of asked, named one where asked is 1,
// else many.
std::string quizScore(std::uint64_t right, std::uint64_t asked, const char *one, const char *many);

// A seed from the clock, below CLOCK_SEEDS.
std::uint64_t quizClockSeed();
