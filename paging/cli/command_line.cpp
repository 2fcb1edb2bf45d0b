#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>

#include "core/error.h"
#include "core/text.h"

namespace {

// The edits (insertions, deletions, substitutions and swaps of two
// neighbours) that turn a into b: the optimal string alignment distance.
std::size_t editDistance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); i++)
        for (std::size_t j = 1; j <= b.size(); j++) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// An option's left column: its names ("-f,--frames"; a positional's value
// name alone) and the value it takes, with no choices or default appended
// (CLI11 puts a check's choices after a ':' in the type name).
std::string optionLabel(const CLI::Option &opt)
{
    std::string value = opt.get_type_name();
    value = value.substr(0, value.find(':'));
    if (opt.get_positional())
        return (value.empty() ? opt.get_name() : value) + (opt.get_expected_max() > 1 ? " ..." : "");
    std::string names;
    for (const std::string &s : opt.get_snames())
        names += (names.empty() ? "-" : ",-") + s;
    for (const std::string &l : opt.get_lnames())
        names += (names.empty() ? "--" : ",--") + l;
    if (opt.get_type_size() == 0 && value.rfind('[', 0) != 0)
        return names;
    if (value.empty())
        return names;
    return names + (value.front() == '[' ? "" : " ") + value;
}

// The one help layout: description, usage, the groups of options, footer.
class HelpFormatter : public CLI::FormatterBase {
public:
    explicit HelpFormatter(std::string moreUsage) : moreUsage_(std::move(moreUsage)) {}

    // Lays out app's help; name is what CLI11 calls the command by.
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode) const override
    {
        std::string out;
        if (!app->get_description().empty())
            out += wrapText(app->get_description(), 0) + "\n";
        out += "Usage: " + name;
        std::vector<const CLI::Option *> all = app->get_options();
        if (std::any_of(all.begin(), all.end(), [](const CLI::Option *o) { return o->nonpositional(); }))
            out += " [OPTIONS]";
        for (const CLI::Option *o : all)
            if (o->get_positional())
                out += " " + (o->get_required() ? optionLabel(*o) : "[" + optionLabel(*o) + "]");
        out += "\n";
        if (!moreUsage_.empty())
            out += "       " + moreUsage_ + "\n";
        for (const std::string &group : app->get_groups()) {
            if (group.empty())
                continue;
            out += "\n" + group + ":\n";
            for (const CLI::Option *o : all)
                if (o->get_group() == group)
                    out += optionLines(*o);
        }
        if (!app->get_footer().empty())
            out += "\n" + app->get_footer() + "\n";
        return out;
    }

private:
    // One option's lines: its label, then its description from HELP_COLUMN,
    // on the label's line where the label leaves room.
    static std::string optionLines(const CLI::Option &opt)
    {
        std::string left = "  " + optionLabel(opt);
        std::string text = wrapText(opt.get_description(), HELP_COLUMN);
        if (left.size() + 2 <= HELP_COLUMN)
            return left + std::string(HELP_COLUMN - left.size(), ' ') + text + "\n";
        return left + "\n" + std::string(HELP_COLUMN, ' ') + text + "\n";
    }

    std::string moreUsage_;
};

// Why arg, left over by the parse, is not taken, and how to mend it.
std::string unexpected(const CLI::App &app, const std::string &arg)
{
    std::string seeHelp = " (see " + app.get_name() + " --help)";
    if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
        std::string name = arg.substr(2);
        name = name.substr(0, name.find('='));
        std::vector<std::string> near = nearestOptions(app, name);
        // A name past any option's length is shown cut, as bytes are.
        std::string shown =
            name.size() > MAX_SHOWN_OPTION ? quoteBytes("--" + name, MAX_SHOWN_OPTION) : printableName("--" + name);
        std::string message = shown + ": no such option";
        if (near.empty())
            return message + seeHelp;
        message += "; did you mean ";
        for (std::size_t k = 0; k < near.size(); k++)
            message += (k == 0 ? "" : k + 1 == near.size() ? " or " : ", ") + near[k];
        return message + "?";
    }
    if (arg.size() > 1 && arg[0] == '-')
        return (arg.size() > MAX_SHOWN_OPTION ? quoteBytes(arg, MAX_SHOWN_OPTION) : printableName(arg)) +
               ": no such option" + seeHelp;
    return "one argument too many: " + quoteBytes(arg) + seeHelp;
}

} // namespace

std::string wrapText(const std::string &text, std::size_t indent, std::size_t width)
{
    std::size_t room = width > indent ? width - indent : 1;
    std::string out;
    std::vector<std::string> paragraphs = splitOn(text, '\n');
    for (std::size_t k = 0; k < paragraphs.size(); k++) {
        const std::string &paragraph = paragraphs[k];
        if (k > 0)
            out += "\n" + std::string(indent, ' ');
        std::size_t used = 0;
        std::size_t at = 0;
        while (true) {
            std::size_t start = paragraph.find_first_not_of(' ', at);
            if (start == std::string::npos)
                break;
            std::size_t end = std::min(paragraph.find(' ', start), paragraph.size());
            std::size_t length = end - start;
            if (used > 0 && used + 1 + length > room) {
                out += '\n';
                out.append(indent, ' ');
                used = 0;
            }
            if (used > 0) {
                out += ' ';
                used++;
            }
            out.append(paragraph, start, length);
            used += length;
            at = end;
        }
    }
    return out;
}

void setUpHelp(CLI::App &app, const std::string &general, const std::string &moreUsage)
{
    app.formatter(std::make_shared<HelpFormatter>(moreUsage));
    app.set_help_flag("-h,--help", "print this help and exit")->group(general);
    app.allow_extras();
}

bool parseCommand(CLI::App &app, int argc, const char *const *argv, const std::string &prefix)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, std::cout, std::cerr);
            return false;
        }
        std::string what = e.what();
        usageError(prefix + what.substr(0, what.find('\n')));
    }
    // CLI11 keeps the "--" that ends the options among what it left over.
    std::vector<std::string> left = app.remaining();
    auto mark = std::find(left.begin(), left.end(), "--");
    if (mark != left.end())
        left.erase(mark);
    if (!left.empty())
        usageError(prefix + unexpected(app, left.front()));
    return true;
}

std::vector<std::string> nearestOptions(const CLI::App &app, const std::string &name)
{
    std::vector<std::pair<std::size_t, std::string>> ranked;
    std::size_t most = std::min(MAX_SUGGEST_EDITS, std::max<std::size_t>(1, name.size() / 3));
    for (const CLI::Option *o : app.get_options())
        for (const std::string &l : o->get_lnames()) {
            if (name.size() >= 2 && l.rfind(name, 0) == 0)
                ranked.emplace_back(0, "--" + l);
            else if (std::max(name.size(), l.size()) - std::min(name.size(), l.size()) > most)
                continue;
            else if (std::size_t d = editDistance(name, l); d <= most)
                ranked.emplace_back(d, "--" + l);
        }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> near;
    for (const auto &[distance, option] : ranked)
        if (near.size() < MAX_SUGGESTIONS && distance == ranked.front().first)
            near.push_back(option);
    return near;
}
