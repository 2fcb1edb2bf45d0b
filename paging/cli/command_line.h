// What the command lines of paging and its subcommands share: one layout of
// their help, and one way to parse that names the fault and how to mend it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace CLI {
class App;
}

constexpr std::size_t HELP_WIDTH = 80;       // columns every line of a help fits in
constexpr std::size_t HELP_COLUMN = 26;      // where an option's description starts
constexpr std::size_t MAX_SUGGESTIONS = 3;   // options one "did you mean" names at most
constexpr std::size_t MAX_SUGGEST_EDITS = 2; // edits from a mistyped option to one suggested
constexpr std::size_t MAX_SHOWN_OPTION = 40; // bytes of an unknown option a message shows whole

// text's words laid into lines of at most width columns (a longer word
// alone on its line), each line after the first opening with indent spaces;
// no trailing newline. A newline in text starts a new line (indented too).
std::string wrapText(const std::string &text, std::size_t indent, std::size_t width = HELP_WIDTH);

// Gives app the help layout of every command: groups in the order their
// first option was added, each option's names and value on the left and its
// description wrapped beside them, choices and defaults written once, in the
// description; -h,--help last, in group general. moreUsage, if not empty, is
// a second usage line. Unknown options are kept for parseCommand to explain.
void setUpHelp(CLI::App &app, const std::string &general, const std::string &moreUsage = "");

// Parses argv with app (set up by setUpHelp). Returns false when --help or
// --version was answered on standard output. Fails with a usage error,
// prefix first, for anything amiss; an unknown long option is told with
// the known ones nearest it.
bool parseCommand(CLI::App &app, int argc, const char *const *argv, const std::string &prefix = "");

// The long options of app nearest name (without its dashes): those it opens,
// else those within MAX_SUGGEST_EDITS edits; the nearest first, at most
// MAX_SUGGESTIONS, each with its "--".
std::vector<std::string> nearestOptions(const CLI::App &app, const std::string &name);
