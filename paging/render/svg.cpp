// The fault-rate chart: frames on x (linear or logarithmic, from the least
// to the largest count), fault rate on y (fitted to the data at round ticks,
// or 0 to 1), a line and a legend entry per policy. A policy keeps its
// colour and marker from chart to chart: both follow its place in the
// registry, not in -p; a second line of the same policy (another parameter)
// is dashed. Lines of few points carry a hollow marker at each point, so
// that one line lying on another still shows.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "render/step_replay.h"
#include "render/svg.h"
#include "render/tlb_replay.h"

namespace {

constexpr double PLOT_W = 610, PLOT_H = 400;
constexpr double LEFT = 80, TOP = 50, BOTTOM = 70;
constexpr double LEGEND_LEFT = 20, LEGEND_KEY = 28, LEGEND_TEXT = 36, LEGEND_ROW = 22;
constexpr double MIN_RIGHT = 170;         // the legend's room when its labels are short
constexpr double GLYPH_WIDTH = 7.8;       // sans-serif at 13 px: room for its widest common letters
constexpr std::size_t MARKERS_UP_TO = 30; // points a line may have and still carry markers
// Thirteen colours and two marker shapes: 26 policies, no two alike.
const char *const COLORS[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2",
                              "#17becf", "#7f7f7f", "#bcbd22", "#393b79", "#ad494a", "#637939"};
const char *const DASHES[] = {"", "7 4", "2 3", "9 3 2 3"};

// A round tick spacing (1, 2 or 5 times a power of ten) that cuts range
// into about parts parts.
double tickStep(double range, double parts = 8)
{
    double raw = range / parts;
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
    const PolicyDef *def;
};

std::vector<Series> seriesOf(const Summary &s)
{
    std::vector<Series> lines;
    std::vector<const PolicyDef *> grouped;
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        const PolicyDef *def = s.policies[p].def;
        if (!def->variable) {
            Series line{s.policies[p].label, {}, def};
            for (std::size_t f = 0; f < s.frames.size(); f++)
                line.points.emplace_back(static_cast<double>(s.frames[f]), rateOf(s, s.faults[p][f]));
            lines.push_back(std::move(line));
            continue;
        }
        if (std::find(grouped.begin(), grouped.end(), def) != grouped.end())
            continue;
        grouped.push_back(def);
        Series line{std::string(def->name) + " (mean resident set)", {}, def};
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

// How one line is drawn: its colour and marker from its policy's place in
// the registry, its dash from how many lines of that policy came before it.
struct LineStyle {
    const char *color;
    bool square; // the marker: a square, else a circle
    const char *dash;
};

std::vector<LineStyle> stylesOf(const std::vector<Series> &lines)
{
    std::span<const PolicyDef *const> registry = allPolicies();
    std::vector<LineStyle> styles;
    for (std::size_t p = 0; p < lines.size(); p++) {
        auto at = std::find(registry.begin(), registry.end(), lines[p].def);
        auto index = static_cast<std::size_t>(at - registry.begin());
        std::size_t before = 0;
        for (std::size_t q = 0; q < p; q++)
            before += lines[q].def == lines[p].def;
        styles.push_back({COLORS[index % std::size(COLORS)], index / std::size(COLORS) % 2 == 1,
                          DASHES[before % std::size(DASHES)]});
    }
    return styles;
}

// A marker centred at (x, y): hollow, in the line's colour.
void drawMarker(std::FILE *out, const std::string &name, const LineStyle &style, double x, double y)
{
    if (style.square)
        fmt::print(out,
                   "<rect class=\"marker\" data-policy=\"{0}\" x=\"{1:.2f}\" y=\"{2:.2f}\" width=\"7\" height=\"7\" "
                   "fill=\"white\" stroke=\"{3}\" stroke-width=\"1.5\"/>\n",
                   name, x - 3.5, y - 3.5, style.color);
    else
        fmt::print(out,
                   "<circle class=\"marker\" data-policy=\"{0}\" cx=\"{1:.2f}\" cy=\"{2:.2f}\" r=\"3.5\" "
                   "fill=\"white\" stroke=\"{3}\" stroke-width=\"1.5\"/>\n",
                   name, x, y, style.color);
}

// The y axis' range and ticks: 0 to 1, or round values just around the data.
struct YAxis {
    double y0 = 0, y1 = 1, step = 0.2;
    int decimals = 1;
};

YAxis yAxisOf(const std::vector<Series> &lines, bool fullRange)
{
    YAxis axis;
    if (fullRange)
        return axis;
    double lo = 1, hi = 0;
    for (const Series &line : lines)
        for (const auto &[x, rate] : line.points) {
            lo = std::min(lo, rate);
            hi = std::max(hi, rate);
        }
    if (hi < lo)
        return axis;
    // A flat line gets a band around it, so that it is not drawn on an edge.
    double pad = hi - lo < 1e-9 ? std::max(0.01, hi * 0.1) : 0;
    axis.step = tickStep(hi - lo + 2 * pad, 6);
    axis.y0 = std::max(0.0, std::floor((lo - pad) / axis.step + 1e-9) * axis.step);
    axis.y1 = std::min(1.0, std::ceil((hi + pad) / axis.step - 1e-9) * axis.step);
    if (axis.y1 <= axis.y0)
        axis.y1 = std::min(1.0, axis.y0 + axis.step);
    axis.decimals = std::max(1, static_cast<int>(-std::floor(std::log10(axis.step) + 1e-9)));
    return axis;
}

// The x values at which a log axis from x0 to x1 is labelled: the powers of
// ten inside, and 2 and 5 times them where fewer than three powers fall in.
std::vector<double> logTicks(double x0, double x1)
{
    std::vector<double> ticks;
    for (int pass = 0; pass < 2 && ticks.size() < 3; pass++) {
        ticks.clear();
        for (int k = static_cast<int>(std::floor(std::log10(x0))); k <= static_cast<int>(std::ceil(std::log10(x1)));
             k++)
            for (double m : pass == 0 ? std::vector<double>{1} : std::vector<double>{1, 2, 5}) {
                double t = m * std::pow(10.0, k);
                if (t >= x0 * (1 - 1e-9) && t <= x1 * (1 + 1e-9))
                    ticks.push_back(t);
            }
    }
    return ticks;
}

// "sampled at 1%", "sampled at 0.0125%": the rate that the estimates come from.
std::string sampledAt(double rate)
{
    return fmt::format("sampled at {:.3g}%", rate * 100);
}

// A chart's words: its title, and what its axes measure.
struct ChartText {
    std::string title;
    std::string xLabel;
    std::string yLabel;
};

// A line chart of lines, each drawn as styles says, with words text; x is
// whole (no tick between two whole values), y a rate from 0 to 1.
void writeLineChart(std::FILE *out, const std::vector<Series> &lines, const std::vector<LineStyle> &styles,
                    const ChartText &text, const PlotStyle &style)
{
    double x0 = 0, x1 = 0;
    bool none = true;
    std::size_t longest = 0;
    for (const Series &line : lines) {
        longest = std::max(longest, line.label.size());
        for (const auto &[x, rate] : line.points) {
            x0 = none ? x : std::min(x0, x);
            x1 = none ? x : std::max(x1, x);
            none = false;
        }
    }
    // A log axis needs every x above 0 (frames are; a mean resident set
    // of a run of references is too): else the axis stays linear.
    const bool logFrames = style.logFrames && !none && x0 > 0;
    if (logFrames) {
        if (x1 <= x0) {
            x0 /= 2;
            x1 *= 2;
        }
    } else if (x1 <= x0) {
        x1 = x0 + 1;
    }
    const YAxis y = yAxisOf(lines, style.fullRange);
    const double right =
        std::max(MIN_RIGHT, LEGEND_LEFT + LEGEND_TEXT + static_cast<double>(longest) * GLYPH_WIDTH + 10);
    const double width = LEFT + PLOT_W + right;
    const double height =
        std::max(TOP + PLOT_H + BOTTOM, TOP + 10 + static_cast<double>(lines.size()) * LEGEND_ROW + 10);
    auto px = [&](double frames) {
        if (logFrames)
            return LEFT + (std::log10(frames) - std::log10(x0)) / (std::log10(x1) - std::log10(x0)) * PLOT_W;
        return LEFT + (frames - x0) / (x1 - x0) * PLOT_W;
    };
    auto py = [&](double rate) { return TOP + (y.y1 - rate) / (y.y1 - y.y0) * PLOT_H; };

    fmt::print(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
               "font-family=\"sans-serif\" font-size=\"13\">\n"
               "<rect width=\"{0}\" height=\"{1}\" fill=\"white\"/>\n"
               "<text x=\"{2}\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">{3}</text>\n",
               width, height, LEFT + PLOT_W / 2, text.title);

    fmt::print(out,
               "<g class=\"axes\" stroke=\"black\" fill=\"none\">\n"
               "<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\"/>\n"
               "<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{3}\"/>\n</g>\n",
               LEFT, TOP + PLOT_H, LEFT + PLOT_W, TOP);

    fmt::print(out, "<g class=\"ticks\">\n");
    // Each tick from its index, so that no rounding error accumulates.
    const double yFirst = std::round(y.y0 / y.step);
    for (int k = 0; (yFirst + k) * y.step <= y.y1 + y.step * 1e-9; k++) {
        double rate = (yFirst + k) * y.step;
        fmt::print(out,
                   "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"#ddd\"/>"
                   "<text x=\"{3}\" y=\"{4:.1f}\" text-anchor=\"end\">{5:.{6}f}</text>\n",
                   LEFT, py(rate), LEFT + PLOT_W, LEFT - 8, py(rate) + 4, rate, y.decimals);
    }
    std::vector<double> xTicks;
    if (logFrames) {
        xTicks = logTicks(x0, x1);
    } else {
        // Frames are whole: no tick falls between two counts.
        double step = std::max(1.0, tickStep(x1 - x0));
        const double first = std::ceil(x0 / step);
        for (int k = 0; (first + k) * step <= x1 + step * 1e-9; k++)
            xTicks.push_back((first + k) * step);
    }
    for (double t : xTicks)
        fmt::print(out,
                   "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"black\"/>"
                   "<text x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\">{4}</text>\n",
                   px(t), TOP + PLOT_H, TOP + PLOT_H + 6, TOP + PLOT_H + 22, t);
    fmt::print(out, "</g>\n");
    fmt::print(out,
               "<text x=\"{0}\" y=\"{1}\" text-anchor=\"middle\">{3}{4}</text>\n"
               "<text x=\"20\" y=\"{2}\" text-anchor=\"middle\" transform=\"rotate(-90 20 {2})\">{5}</text>\n",
               LEFT + PLOT_W / 2, TOP + PLOT_H + BOTTOM - 20, TOP + PLOT_H / 2, text.xLabel,
               logFrames ? " (log scale)" : "", text.yLabel);

    for (std::size_t p = 0; p < lines.size(); p++) {
        const LineStyle &look = styles[p];
        const auto &points = lines[p].points;
        std::string name = xmlText(lines[p].label);
        std::string drawn;
        for (std::size_t k = 0; k < points.size(); k++)
            drawn += fmt::format("{}{:.2f},{:.2f}", k ? " " : "", px(points[k].first), py(points[k].second));
        std::string dash = *look.dash ? fmt::format(" stroke-dasharray=\"{}\"", look.dash) : "";
        fmt::print(out,
                   "<polyline class=\"series\" data-policy=\"{0}\" fill=\"none\" stroke=\"{1}\" stroke-width=\"2\"{2} "
                   "points=\"{3}\"/>\n",
                   name, look.color, dash, drawn);
        // A line of one point (one frame count, one value of a parameter)
        // would draw nothing: it is a dot.
        if (points.size() == 1)
            fmt::print(out,
                       "<circle class=\"point\" data-policy=\"{0}\" cx=\"{1}\" cy=\"{2}\" r=\"4\" fill=\"{3}\"/>\n",
                       name, px(points[0].first), py(points[0].second), look.color);
        else if (points.size() <= MARKERS_UP_TO)
            for (const auto &[x, rate] : points)
                drawMarker(out, name, look, px(x), py(rate));
        double ly = TOP + 10 + static_cast<double>(p) * LEGEND_ROW;
        fmt::print(out,
                   "<g class=\"legend\"><line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"{3}\" "
                   "stroke-width=\"3\"{4}/><text x=\"{5}\" y=\"{6}\">{7}</text></g>\n",
                   LEFT + PLOT_W + LEGEND_LEFT, ly, LEFT + PLOT_W + LEGEND_LEFT + LEGEND_KEY, look.color, dash,
                   LEFT + PLOT_W + LEGEND_LEFT + LEGEND_TEXT, ly + 4, name);
        if (points.size() > 1 && points.size() <= MARKERS_UP_TO)
            drawMarker(out, name, look, LEFT + PLOT_W + LEGEND_LEFT + LEGEND_KEY / 2, ly);
    }
    fmt::print(out, "</svg>\n");
}

} // namespace

void writePlot(std::FILE *out, const Summary &s, const PlotStyle &style)
{
    std::vector<Series> lines = seriesOf(s);
    bool resident =
        std::any_of(s.policies.begin(), s.policies.end(), [](const PolicyChoice &c) { return c.def->variable; });
    ChartText text{fmt::format("Fault rate against frames ({} references, {}{} distinct pages{})", s.references,
                               s.distinctEstimated ? "about " : "", s.distinct,
                               s.sampleRate ? ", " + sampledAt(*s.sampleRate) : ""),
                   resident ? "frames, or mean resident set" : "frames", "fault rate"};
    writeLineChart(out, lines, stylesOf(lines), text, style);
}

void writeTlbPlot(std::FILE *out, const Summary &s, const TlbReport &r)
{
    // A line per policy and associativity: fully associative, or a number
    // of ways, each line a colour of the policy's and a dash of its own. A
    // TLB whose ways are its entries is both: it ends the line of its ways
    // where TLBs of more entries have as many, and is on the fully
    // associative line where that line has a TLB no such line takes.
    using Key = std::pair<TlbPolicy, std::uint64_t>; // (policy, ways; 0: fully associative)
    auto inSets = [&](const Key &key) {
        return std::any_of(r.tlbs.begin(), r.tlbs.end(), [&](const TlbResult &t) {
            return t.shape.policy == key.first && t.shape.ways == key.second && t.shape.ways != t.shape.entries;
        });
    };
    auto fullyAssociative = [&](TlbPolicy policy) {
        return std::any_of(r.tlbs.begin(), r.tlbs.end(), [&](const TlbResult &t) {
            return t.shape.policy == policy && t.shape.ways == t.shape.entries && !inSets({policy, t.shape.ways});
        });
    };
    std::vector<Series> lines;
    std::vector<LineStyle> styles;
    std::vector<Key> keys;
    auto addPoint = [&](const Key &key, const TlbResult &t) {
        auto at = std::find(keys.begin(), keys.end(), key);
        if (at == keys.end()) {
            std::size_t before = static_cast<std::size_t>(
                std::count_if(keys.begin(), keys.end(), [&](const Key &k) { return k.first == key.first; }));
            keys.push_back(key);
            lines.push_back({std::string(tlbPolicyName(key.first)) +
                                 (key.second == 0 ? ", fully associative" : ", " + std::to_string(key.second) + "-way"),
                             {},
                             nullptr});
            styles.push_back({COLORS[static_cast<std::size_t>(key.first)], false, DASHES[before % std::size(DASHES)]});
            at = keys.end() - 1;
        }
        lines[static_cast<std::size_t>(at - keys.begin())].points.emplace_back(static_cast<double>(t.shape.entries),
                                                                               tlbMissRatio(t.counts));
    };
    for (const TlbResult &t : r.tlbs) {
        const Key ways{t.shape.policy, t.shape.ways};
        if (t.shape.ways != t.shape.entries || inSets(ways))
            addPoint(ways, t);
        if (t.shape.ways == t.shape.entries && (!inSets(ways) || fullyAssociative(t.shape.policy)))
            addPoint({t.shape.policy, 0}, t);
    }
    for (Series &line : lines)
        std::sort(line.points.begin(), line.points.end());
    ChartText text{fmt::format("TLB miss ratio against entries ({} references, {} distinct pages; every page resident)",
                               countedOf(s), s.distinct),
                   "TLB entries", "TLB miss ratio"};
    writeLineChart(out, lines, styles, text, PlotStyle{});
}
