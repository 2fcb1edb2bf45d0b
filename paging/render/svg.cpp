// The fault-rate chart: frames on x (linear, from the least to the largest
// count), fault rate from 0 to 1 on y, a polyline and a legend entry per
// policy.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "render/step_replay.h"
#include "render/svg.h"

namespace {

constexpr double WIDTH = 860, HEIGHT = 520;
constexpr double LEFT = 80, RIGHT = 170, TOP = 50, BOTTOM = 70;
const char *const COLORS[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// A round tick spacing that cuts range into about eight parts.
double tickStep(double range)
{
    double raw = range / 8;
    double unit = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * unit >= raw)
            return m * unit;
    return 10 * unit;
}

// text with the characters XML gives a meaning escaped.
std::string xmlText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One line of the chart: a fixed-allocation policy's rate at each frame
// count, or the rates of a variable-allocation policy's choices (its
// parameter swept) against their mean resident sets, in ascending x.
struct Series {
    std::string label;
    std::vector<std::pair<double, double>> points; // (x, rate)
};

std::vector<Series> seriesOf(const Summary &s)
{
    std::vector<Series> lines;
    std::vector<const PolicyDef *> grouped;
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        const PolicyDef *def = s.policies[p].def;
        if (!def->variable) {
            Series line{s.policies[p].label, {}};
            for (std::size_t f = 0; f < s.frames.size(); f++)
                line.points.emplace_back(static_cast<double>(s.frames[f]), rateOf(s, s.faults[p][f]));
            lines.push_back(std::move(line));
            continue;
        }
        if (std::find(grouped.begin(), grouped.end(), def) != grouped.end())
            continue;
        grouped.push_back(def);
        Series line{std::string(def->name) + " (mean resident set)", {}};
        std::size_t members = 0;
        for (std::size_t q = p; q < s.policies.size(); q++)
            if (s.policies[q].def == def) {
                line.points.emplace_back(s.variable[q].meanResident, rateOf(s, s.variable[q].faults));
                members++;
            }
        if (members == 1)
            line.label = s.policies[p].label + " (mean resident set)";
        std::sort(line.points.begin(), line.points.end());
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

void writePlot(std::FILE *out, const Summary &s)
{
    std::vector<Series> lines = seriesOf(s);
    double x0 = 0, x1 = 0;
    bool none = true;
    for (const Series &line : lines)
        for (const auto &[x, rate] : line.points) {
            x0 = none ? x : std::min(x0, x);
            x1 = none ? x : std::max(x1, x);
            none = false;
        }
    if (x1 <= x0)
        x1 = x0 + 1;
    bool resident =
        std::any_of(s.policies.begin(), s.policies.end(), [](const PolicyChoice &c) { return c.def->variable; });
    const double plotW = WIDTH - LEFT - RIGHT, plotH = HEIGHT - TOP - BOTTOM;
    auto px = [&](double frames) { return LEFT + (frames - x0) / (x1 - x0) * plotW; };
    auto py = [&](double rate) { return TOP + (1 - rate) * plotH; };

    fmt::print(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
               "font-family=\"sans-serif\" font-size=\"13\">\n"
               "<rect width=\"{0}\" height=\"{1}\" fill=\"white\"/>\n"
               "<text x=\"{2}\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">Fault rate against frames "
               "({3} references, {5}{4} distinct pages)</text>\n",
               WIDTH, HEIGHT, LEFT + plotW / 2, s.references, s.distinct, s.distinctEstimated ? "about " : "");

    fmt::print(out,
               "<g class=\"axes\" stroke=\"black\" fill=\"none\">\n"
               "<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\"/>\n"
               "<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{3}\"/>\n</g>\n",
               LEFT, TOP + plotH, LEFT + plotW, TOP);

    fmt::print(out, "<g class=\"ticks\">\n");
    for (int k = 0; k <= 10; k += 2) {
        double rate = k / 10.0;
        fmt::print(out,
                   "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"#ddd\"/>"
                   "<text x=\"{3}\" y=\"{4:.1f}\" text-anchor=\"end\">{5:.1f}</text>\n",
                   LEFT, py(rate), LEFT + plotW, LEFT - 8, py(rate) + 4, rate);
    }
    // Frames are whole: no tick falls between two counts.
    double step = std::max(1.0, tickStep(x1 - x0));
    // Each tick from its index, so that no rounding error accumulates.
    const double first = std::ceil(x0 / step);
    for (int k = 0; (first + k) * step <= x1 + step * 1e-9; k++) {
        double t = (first + k) * step;
        fmt::print(out,
                   "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"black\"/>"
                   "<text x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\">{4}</text>\n",
                   px(t), TOP + plotH, TOP + plotH + 6, TOP + plotH + 22, t);
    }
    fmt::print(out, "</g>\n");
    fmt::print(out,
               "<text x=\"{0}\" y=\"{1}\" text-anchor=\"middle\">{3}</text>\n"
               "<text x=\"20\" y=\"{2}\" text-anchor=\"middle\" transform=\"rotate(-90 20 {2})\">fault rate</text>\n",
               LEFT + plotW / 2, HEIGHT - 20, TOP + plotH / 2, resident ? "frames, or mean resident set" : "frames");

    for (std::size_t p = 0; p < lines.size(); p++) {
        const char *color = COLORS[p % (sizeof COLORS / sizeof COLORS[0])];
        std::string name = xmlText(lines[p].label);
        std::string points;
        for (std::size_t k = 0; k < lines[p].points.size(); k++)
            points += fmt::format("{}{:.2f},{:.2f}", k ? " " : "", px(lines[p].points[k].first),
                                  py(lines[p].points[k].second));
        fmt::print(out,
                   "<polyline class=\"series\" data-policy=\"{0}\" fill=\"none\" stroke=\"{1}\" stroke-width=\"2\" "
                   "points=\"{2}\"/>\n",
                   name, color, points);
        // A line of one point (one frame count, one value of a parameter)
        // would draw nothing: it is a dot.
        if (lines[p].points.size() == 1)
            fmt::print(out,
                       "<circle class=\"point\" data-policy=\"{0}\" cx=\"{1}\" cy=\"{2}\" r=\"4\" fill=\"{3}\"/>\n",
                       name, px(lines[p].points[0].first), py(lines[p].points[0].second), color);
        double ly = TOP + 10 + static_cast<double>(p) * 22;
        fmt::print(out,
                   "<g class=\"legend\"><line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"{3}\" "
                   "stroke-width=\"3\"/><text x=\"{4}\" y=\"{5}\">{6}</text></g>\n",
                   LEFT + plotW + 20, ly, LEFT + plotW + 48, color, LEFT + plotW + 56, ly + 4, name);
    }
    fmt::print(out, "</svg>\n");
}
