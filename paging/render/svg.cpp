// The fault-rate chart: frames on x (linear, from the least to the largest
// count), fault rate from 0 to 1 on y, a polyline and a legend entry per
// policy.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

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

} // namespace

void writePlot(std::FILE *out, const Summary &s)
{
    const double x0 = static_cast<double>(s.frames.front());
    const double x1 = static_cast<double>(s.frames.back());
    const double plotW = WIDTH - LEFT - RIGHT, plotH = HEIGHT - TOP - BOTTOM;
    auto px = [&](double frames) { return LEFT + (frames - x0) / (x1 - x0) * plotW; };
    auto py = [&](double rate) { return TOP + (1 - rate) * plotH; };

    fmt::print(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
               "font-family=\"sans-serif\" font-size=\"13\">\n"
               "<rect width=\"{0}\" height=\"{1}\" fill=\"white\"/>\n"
               "<text x=\"{2}\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">Fault rate against frames "
               "({3} references, {4} distinct pages)</text>\n",
               WIDTH, HEIGHT, LEFT + plotW / 2, s.references, s.distinct);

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
               "<text x=\"{0}\" y=\"{1}\" text-anchor=\"middle\">frames</text>\n"
               "<text x=\"20\" y=\"{2}\" text-anchor=\"middle\" transform=\"rotate(-90 20 {2})\">fault rate</text>\n",
               LEFT + plotW / 2, HEIGHT - 20, TOP + plotH / 2);

    for (std::size_t p = 0; p < s.policies.size(); p++) {
        const char *color = COLORS[p % (sizeof COLORS / sizeof COLORS[0])];
        std::string name = xmlText(s.policies[p].label);
        std::string points;
        for (std::size_t f = 0; f < s.frames.size(); f++) {
            double rate = rateOf(s, s.faults[p][f]);
            points += fmt::format("{}{:.2f},{:.2f}", f ? " " : "", px(static_cast<double>(s.frames[f])), py(rate));
        }
        fmt::print(out,
                   "<polyline class=\"series\" data-policy=\"{0}\" fill=\"none\" stroke=\"{1}\" stroke-width=\"2\" "
                   "points=\"{2}\"/>\n",
                   name, color, points);
        double ly = TOP + 10 + static_cast<double>(p) * 22;
        fmt::print(out,
                   "<g class=\"legend\"><line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"{3}\" "
                   "stroke-width=\"3\"/><text x=\"{4}\" y=\"{5}\">{6}</text></g>\n",
                   LEFT + plotW + 20, ly, LEFT + plotW + 48, color, LEFT + plotW + 56, ly + 4, name);
    }
    fmt::print(out, "</svg>\n");
}
