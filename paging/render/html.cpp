// The step viewer page. The grids are written whole as HTML, so that the
// page prints and reads without its script; the script (viewer/viewer.js)
// only moves the highlighted column and the sentences, which it takes from
// a json data element. Every text from the trace or the command line is
// escaped where it lands: as HTML text, or as json that no "</script>" in
// it can end early.
#include "render/html.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "render/step_explain.h"
#include "render/step_replay.h"
#include "render/svg.h"
#include "render/tlb_replay.h"
#include "viewer_assets.h"

namespace {

constexpr std::size_t MIN_COLUMN_CH = 3;  // narrowest step column, in characters
constexpr std::size_t MAX_COLUMN_CH = 12; // widest; a longer name is cut with an ellipsis (and has a tooltip)
constexpr std::size_t PRINT_LINE_CH = 72; // characters of step columns a printed line holds

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t n = lead < 0x80                    ? 1
                    : lead >= 0xc2 && lead <= 0xdf ? 2
                    : lead >= 0xe0 && lead <= 0xef ? 3
                    : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                   : 0;
    if (n == 0 || n > text.size() - i)
        return 0;
    for (std::size_t k = 1; k < n; k++)
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
    const unsigned char second = n > 1 ? byte(i + 1) : 0;
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) || (lead == 0xf0 && second < 0x90) ||
        (lead == 0xf4 && second >= 0x90))
        return 0; // overlong, a surrogate, or past U+10FFFF
    return n;
}

// Appends text as HTML text or a quoted attribute value: & < > " ' as
// character references, control bytes and bytes of malformed UTF-8 as the
// text \xNN (the way messages show them), so that the page stays UTF-8.
void appendHtml(std::string &out, std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        std::size_t n = utf8Length(text, i);
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        i++;
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\'':
            out += "&#39;";
            continue;
        default:
            break;
        }
        if (n == 1 && byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
}

std::string html(std::string_view text)
{
    std::string out;
    appendHtml(out, text);
    return out;
}

// text as a json string that may stand inside a script element: < > &
// written \u003c and so on, so that no "</script>" or "<!--" appears.
void appendScriptJson(std::string &out, std::string_view text)
{
    for (char c : jsonString(text)) {
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else
            out += c;
    }
}

// The rows of a table's grid: a row a frame (for a policy of variable
// allocation, a row for each frame its resident set reached), and as many
// rows of pages out (evicted or released) and of pages cleaned (written back
// and kept) as the busiest step needs.
struct Shape {
    std::uint64_t frames = 0;
    std::uint32_t outRows = 0;
    std::uint32_t cleanedRows = 0;
    std::vector<std::string> tlbRows{}; // the TLB's rows' labels, above the frames', where it is shown
};

// tlb, where given, is the TLB's steps beside t.
Shape shapeOf(const Summary &s, const StepTable &t, const TlbSteps *tlb = nullptr)
{
    Shape g;
    if (tlb)
        g.tlbRows = tlbRowLabels(*tlb);
    const StepResult &r = t.result;
    const bool variable = s.policies[t.policy].def->variable;
    g.frames = variable ? 0 : t.frames;
    for (std::size_t i = 0; i < r.steps.size(); i++) {
        if (variable)
            g.frames = std::max<std::uint64_t>(g.frames, std::uint64_t{r.steps[i].frame} + 1);
        ReleasedRange gone = releasedAt(r, i), cleaned = cleanedAt(r, i);
        g.outRows = std::max(g.outRows, (r.steps[i].victim != NO_ID ? 1 : 0) + gone.to - gone.from);
        g.cleanedRows = std::max(g.cleanedRows, cleaned.to - cleaned.from);
    }
    g.outRows = std::max<std::uint32_t>(g.outRows, 1);
    return g;
}

// Cells of a column: the step, the reference, the frames, the fault mark,
// the pages out and cleaned.
std::uint64_t cellsOf(const Shape &g)
{
    return 3 + g.frames + g.outRows + g.cleanedRows + g.tlbRows.size();
}

// Appends a cell of class cls holding a page's name, cut with a tooltip when
// it is wider than a column.
void appendNameCell(std::string &out, const char *cls, const std::string &name, const char *wrapOpen = "",
                    const char *wrapClose = "")
{
    out += "<div class=\"";
    out += cls;
    out += '"';
    if (name.size() > MAX_COLUMN_CH) {
        out += " title=\"";
        appendHtml(out, name);
        out += '"';
    }
    out += '>';
    out += wrapOpen;
    appendHtml(out, name);
    out += wrapClose;
    out += "</div>";
}

// The labels column of a grid; repeat marks a copy that opens a printed block.
std::string labelsColumn(const Shape &g, bool repeat)
{
    std::string out = repeat ? "<div class=\"c lab rep\" aria-hidden=\"true\">" : "<div class=\"c lab\">";
    out += "<div class=\"n\">step</div><div class=\"r\">reference</div>";
    for (std::size_t k = 0; k < g.tlbRows.size(); k++)
        out += (k == 0 ? "<div class=\"x\">" : "<div class=\"o\">") + g.tlbRows[k] + "</div>";
    for (std::uint64_t f = 0; f < g.frames; f++)
        out += fmt::format("<div class=\"fc\">frame {}</div>", f);
    out += "<div class=\"x\">fault</div>";
    for (std::uint32_t k = 0; k < g.outRows; k++)
        out += k == 0 ? "<div class=\"o\">out</div>" : "<div class=\"o\"></div>";
    for (std::uint32_t k = 0; k < g.cleanedRows; k++)
        out += k == 0 ? "<div class=\"k\">cleaned</div>" : "<div class=\"k\"></div>";
    out += "</div>";
    return out;
}

// What the grids hold, for the legend.
struct GridMarks {
    bool released = false;
    bool cleaned = false;
};

// The characters of the widest cell of the grids: a reference (a write
// marked), a dirty page with its mark, a frame's shown fields.
std::size_t widestCell(const Summary &s, const std::vector<StepTable> &tables, const Trace &trace)
{
    std::size_t widest = 0;
    for (std::uint32_t id = 0; id < trace.pages.size(); id++)
        widest = std::max(widest, pageName(trace, id).size());
    if (s.writes)
        widest += trace.keys.empty() ? 1u : 2u;
    ShownField fields[MAX_SHOWN_FIELDS];
    for (const StepTable &t : tables) {
        const unsigned shows = s.policies[t.policy].def->shows;
        if (shows == SHOWS_NOTHING)
            continue;
        const std::uint64_t frames = shapeOf(s, t).frames;
        replaySteps(s, t, trace, [&](std::size_t, const StepRecord &, std::uint32_t, const FrameReplay &replay) {
            for (std::uint64_t f = 0; f < frames; f++) {
                std::size_t n = shownFields(replay, shows, f, fields), chars = n > 0 ? n - 1 : 0;
                for (std::size_t k = 0; k < n; k++)
                    chars += std::to_string(fields[k].value).size();
                widest = std::max(widest, chars);
            }
        });
    }
    return widest;
}

// Appends the grid section of table t; stepsPerLine steps make a printed
// line. Gathers the figures of marks.
// tlb, where given, is the TLB's steps beside t: its rows come above the
// frames', the lookup's miss marked as a fault is, the page looked up in
// bold.
void appendGrid(std::string &out, const Summary &s, const StepTable &t, const Trace &trace, std::size_t stepsPerLine,
                GridMarks &marks, const TlbSteps *tlb)
{
    const PolicyDef &def = *s.policies[t.policy].def;
    const StepResult &r = t.result;
    const Shape g = shapeOf(s, t, tlb);
    const bool bits = def.shows != SHOWS_NOTHING;
    out += fmt::format("<section class=\"grid\" data-policy=\"{}\" data-frames=\"{}\">\n<h2>",
                       html(s.policies[t.policy].label), def.variable ? std::string() : std::to_string(t.frames));
    // The counts after the label, hidden while a class steps through.
    const std::string title = stepTableTitle(s, t);
    const std::size_t counts = title.find(": ", s.policies[t.policy].label.size());
    appendHtml(out, title.substr(0, counts));
    if (counts != std::string::npos) {
        out += "<span class=\"total\">";
        appendHtml(out, title.substr(counts));
        out += "</span>";
    }
    out += "</h2>\n<p class=\"explain\" aria-live=\"polite\"></p>\n";
    if (bits)
        out += "<p class=\"legend\">Under each page: " + html(statesHeading(def)) + "</p>\n";
    out += bits ? "<div class=\"body bits\">" : "<div class=\"body\">";
    out += labelsColumn(g, false);
    const std::string repeated = labelsColumn(g, true);
    std::string name, cell;
    ShownField fields[MAX_SHOWN_FIELDS];
    replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &step, std::uint32_t, const FrameReplay &replay) {
        if (i > 0 && i % stepsPerLine == 0) {
            out += "<div class=\"brk\"></div>";
            out += repeated;
        }
        out += i < s.warmup ? "<div class=\"c warm\">" : "<div class=\"c\">";
        out += fmt::format("<div class=\"n\">{}</div>", i + 1);
        appendNameCell(out, "r", refText(trace, i));
        if (tlb) {
            const TlbStep &look = tlb->steps[i];
            out += look.hit ? "<div class=\"x\"></div>" : "<div class=\"x f\">M</div>";
            for (std::uint64_t slot = 0; slot < tlb->shape.entries; slot++) {
                const std::uint32_t held = tlbEntryAt(*tlb, i, slot);
                const bool looked = held == trace.refs[i];
                appendNameCell(out, "o", held == NO_SLOT ? std::string() : pageName(trace, held), looked ? "<b>" : "",
                               looked ? "</b>" : "");
            }
            std::size_t row = 1 + tlb->shape.entries;
            if (look.victim != NO_SLOT)
                appendNameCell(out, "o", pageName(trace, look.victim), "<s>", "</s>");
            else
                out += "<div class=\"o\"></div>";
            row++;
            TlbRange dropped = tlbDroppedAt(*tlb, i);
            for (std::uint32_t k = dropped.from; k < dropped.to; k++, row++)
                appendNameCell(out, "o", pageName(trace, tlb->invalidated[k]), "<s>", "</s>");
            for (; row < g.tlbRows.size(); row++)
                out += "<div class=\"o\"></div>";
        }
        for (std::uint64_t f = 0; f < g.frames; f++) {
            const std::uint32_t held = replay.at(f);
            cell = "fc";
            if (held == NO_ID)
                cell += " e";
            else if (f == step.frame)
                cell += step.hit ? " h" : " in";
            if (held != NO_ID && replay.dirtyAt(f))
                cell += " d";
            out += "<div class=\"" + cell + "\"";
            name = held == NO_ID ? std::string() : pageName(trace, held);
            if (name.size() > MAX_COLUMN_CH)
                out += " title=\"" + html(name) + "\"";
            out += "><span class=\"p\">";
            appendHtml(out, name);
            out += "</span>";
            std::size_t n = bits ? shownFields(replay, def.shows, f, fields) : 0;
            if (n > 0) {
                std::string values;
                for (std::size_t k = 0; k < n; k++)
                    values += fmt::format("{}{}", k ? ":" : "", fields[k].value);
                out += "<span class=\"b\">" + values + "</span>";
            }
            out += "</div>";
        }
        out += step.hit ? "<div class=\"x\"></div>" : "<div class=\"x f\">F</div>";
        std::uint32_t row = 0;
        if (step.victim != NO_ID) {
            appendNameCell(out, step.writeback ? "o wb" : "o", pageName(trace, step.victim), "<s>", "</s>");
            row++;
        }
        ReleasedRange gone = releasedAt(r, i);
        for (std::uint32_t k = gone.from; k < gone.to; k++, row++) {
            appendNameCell(out, r.releasedDirty[k] ? "o wb" : "o", pageName(trace, r.released[k]), "<s>", "</s>");
            marks.released = true;
        }
        for (; row < g.outRows; row++)
            out += "<div class=\"o\"></div>";
        ReleasedRange cleaned = cleanedAt(r, i);
        row = 0;
        for (std::uint32_t k = cleaned.from; k < cleaned.to; k++, row++) {
            appendNameCell(out, "k", pageName(trace, r.cleaned[k]));
            marks.cleaned = true;
        }
        for (; row < g.cleanedRows; row++)
            out += "<div class=\"k\"></div>";
        out += "</div>";
    });
    out += "</div>\n</section>\n";
}

// Whether the fault-rate chart has a line of two or more points: a policy
// of fixed allocation at two frame counts, or two choices of one policy of
// variable allocation.
bool hasLine(const Summary &s)
{
    for (const PolicyChoice &c : s.policies) {
        if (!c.def->variable && s.frames.size() >= 2)
            return true;
        if (c.def->variable && std::count_if(s.policies.begin(), s.policies.end(),
                                             [&](const PolicyChoice &d) { return d.def == c.def; }) >= 2)
            return true;
    }
    return false;
}

// The fault-rate chart as inline SVG: writePlot's document without its XML
// declaration, through a temporary file.
std::string chartOf(const Summary &s)
{
    std::FILE *f = std::tmpfile();
    if (!f)
        inputError(std::string("cannot make a temporary file for the chart: ") + std::strerror(errno));
    writePlot(f, s);
    std::string svg;
    bool failed = std::ferror(f) != 0 || std::fflush(f) != 0;
    if (!failed) {
        std::rewind(f);
        char block[1 << 14];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, f)) > 0)
            svg.append(block, got);
        failed = std::ferror(f) != 0;
    }
    static_cast<void>(std::fclose(f));
    if (failed)
        inputError("cannot write the chart to a temporary file");
    if (svg.compare(0, 5, "<?xml") == 0)
        svg.erase(0, svg.find('\n') + 1);
    return svg;
}

// The fault table: faults, rate and write-backs by frames for the policies
// of fixed allocation, the faults of Belady's anomalies marked; a row a
// policy of variable allocation; the anomalies in words.
std::string summaryOf(const Summary &s)
{
    std::vector<std::size_t> fixed, variable;
    for (std::size_t p = 0; p < s.policies.size(); p++)
        (s.policies[p].def->variable ? variable : fixed).push_back(p);
    const bool writebacks = s.writes > 0;
    std::string out = "<section id=\"summary\">\n<h2>Faults";
    if (s.warmup > 0)
        out += fmt::format(" over the last {} references", countedOf(s));
    out += "</h2>\n";
    if (!fixed.empty()) {
        out += "<table class=\"summary\" id=\"faults\"><thead><tr><th rowspan=\"2\">frames</th>";
        for (std::size_t p : fixed)
            out += fmt::format("<th colspan=\"{}\">{}</th>", writebacks ? 3 : 2, html(s.policies[p].label));
        out += "</tr><tr>";
        for (std::size_t k = 0; k < fixed.size(); k++)
            out += writebacks ? "<th>faults</th><th>rate</th><th>write-backs</th>" : "<th>faults</th><th>rate</th>";
        out += "</tr></thead><tbody>\n";
        for (std::size_t f = 0; f < s.frames.size(); f++) {
            out += fmt::format("<tr><th>{}</th>", s.frames[f]);
            for (std::size_t p : fixed) {
                bool anomaly = std::any_of(s.anomalies.begin(), s.anomalies.end(), [&](const Anomaly &a) {
                    return a.policy == p && a.framesNext == s.frames[f];
                });
                out += fmt::format("<td{}>{}</td><td>{:.4f}</td>", anomaly ? " class=\"anomaly\"" : "", s.faults[p][f],
                                   rateOf(s, s.faults[p][f]));
                if (writebacks)
                    out += fmt::format("<td>{}</td>", s.writebacks[p][f]);
            }
            out += "</tr>\n";
        }
        out += "</tbody></table>\n";
    }
    if (!variable.empty()) {
        out += "<table class=\"summary\" id=\"resident\"><thead><tr><th>policy</th><th>faults</th><th>rate</th>"
               "<th>write-backs</th><th>mean resident</th><th>peak resident</th></tr></thead><tbody>\n";
        for (std::size_t p : variable) {
            const Counts &c = s.variable[p];
            out += fmt::format("<tr><th>{}</th><td>{}</td><td>{:.4f}</td><td>{}</td><td>{:.2f}</td><td>{}</td></tr>\n",
                               html(s.policies[p].label), c.faults, rateOf(s, c.faults), c.writebacks, c.meanResident,
                               c.peakResident);
        }
        out += "</tbody></table>\n";
    }
    if (!s.anomalies.empty()) {
        out += "<ul class=\"anomalies\">\n";
        for (const Anomaly &a : s.anomalies)
            out += fmt::format("<li>Belady&#39;s anomaly: {} has {} faults with {} frames but {} with {} frames</li>\n",
                               html(s.policies[a.policy].label), a.faults, a.frames, a.faultsNext, a.framesNext);
        out += "</ul>\n";
    }
    out += "</section>\n";
    return out;
}

} // namespace

namespace {

// Fails with a usage error when the grids of rows rows (summed over the
// grids) cannot be shown for this many references.
void checkCells(std::uint64_t references, std::uint64_t rows)
{
    if (references > MAX_HTML_REFERENCES)
        usageError("--html steps through at most " + std::to_string(MAX_HTML_REFERENCES) + " references, not " +
                   std::to_string(references) + "; -o csv --steps gives the step table of a longer trace");
    if (rows > MAX_HTML_CELLS / std::max<std::uint64_t>(references, 1))
        usageError("--html shows at most " + std::to_string(MAX_HTML_CELLS) +
                   " grid cells (references x rows of every grid), not " + std::to_string(references) + " x " +
                   std::to_string(rows) +
                   "; give fewer policies or frame counts, or -o csv --steps for the step "
                   "tables");
}

} // namespace

void checkHtmlTrace(std::uint64_t references, const std::vector<PolicyChoice> &policies,
                    const std::vector<std::uint64_t> &frames)
{
    const Shape least{0, 1, 0}; // no frame, one row out, none cleaned
    std::uint64_t rows = 0;
    for (const PolicyChoice &c : policies) {
        if (c.def->variable) {
            rows += cellsOf(least) + 1;
            continue;
        }
        for (std::uint64_t f : frames)
            rows += cellsOf(least) + f;
    }
    checkCells(references, rows);
}

void checkHtml(const Summary &s, const std::vector<StepTable> &tables, const std::vector<TlbSteps> *tlb)
{
    std::uint64_t rows = 0;
    for (std::size_t k = 0; k < tables.size(); k++) {
        const StepTable &t = tables[k];
        Shape g = shapeOf(s, t, tlb && k < tlb->size() ? &(*tlb)[k] : nullptr);
        if (g.frames > MAX_HTML_ROWS)
            usageError("--html shows at most " + std::to_string(MAX_HTML_ROWS) + " frame rows, and " +
                       s.policies[t.policy].label + " needs " + std::to_string(g.frames) +
                       "; -o csv --steps gives its step table");
        rows += cellsOf(g);
    }
    checkCells(s.references, rows);
}

void writeHtml(std::FILE *out, const Summary &s, const std::vector<StepTable> &tables, const Trace &trace,
               const std::string &source, const std::vector<TlbSteps> *tlb, unsigned levels)
{
    auto tlbOf = [&](std::size_t k) { return tlb && k < tlb->size() ? &(*tlb)[k] : nullptr; };
    const std::size_t width = std::clamp(widestCell(s, tables, trace), MIN_COLUMN_CH, MAX_COLUMN_CH);
    const std::size_t stepsPerLine = std::max<std::size_t>(3, PRINT_LINE_CH / (width + 1));
    const std::size_t steps = tables.empty() ? 0 : tables.front().result.steps.size();
    std::string grids;
    GridMarks marks;
    for (std::size_t k = 0; k < tables.size(); k++)
        appendGrid(grids, s, tables[k], trace, stepsPerLine, marks, tlbOf(k));

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
                        "'sha256-{}'; style-src 'sha256-{}'; base-uri 'none'; form-action 'none'\">\n",
                        VIEWER_SCRIPT_SHA256, VIEWER_STYLE_SHA256);
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>paging: ";
    appendHtml(page, source);
    page += "</title>\n<style>";
    page += VIEWER_STYLE;
    page += "</style>\n</head>\n<body>\n<header>\n<h1>Page replacement, step by step</h1>\n<p id=\"about\">";
    appendHtml(page, source);
    page += fmt::format(": {} reference{}", s.references, s.references == 1 ? "" : "s");
    if (s.writes)
        page += fmt::format(" ({} write{})", s.writes, s.writes == 1 ? "" : "s");
    page += fmt::format(", {} distinct page{}", s.distinct, s.distinct == 1 ? "" : "s");
    if (s.warmup > 0)
        page += fmt::format("; the first {} (in italics) warm the policies up, uncounted", s.warmup);
    if (s.seed)
        page += fmt::format("; lab workload drawn with seed {}", *s.seed);
    page += "</p>\n</header>\n";
    page += fmt::format(
        "<nav id=\"controls\" aria-label=\"Step controls\">\n"
        "<button type=\"button\" id=\"first\" title=\"Home\">|&lt; First</button>\n"
        "<button type=\"button\" id=\"back\" title=\"Left arrow\">&lt; Back</button>\n"
        "<button type=\"button\" id=\"play\" title=\"Space\" aria-pressed=\"false\">Play</button>\n"
        "<button type=\"button\" id=\"forward\" title=\"Right arrow\">Forward &gt;</button>\n"
        "<button type=\"button\" id=\"last\" title=\"End\">Last &gt;|</button>\n"
        "<button type=\"button\" id=\"all\" title=\"A\" aria-pressed=\"false\">Show all</button>\n"
        "<label>Step <input id=\"jump\" type=\"number\" min=\"0\" max=\"{0}\" value=\"0\"></label>\n"
        "<span id=\"position\">step 0 of {0}</span>\n"
        "<label>Speed <select id=\"speed\"><option value=\"2000\">slow</option>"
        "<option value=\"1000\" selected>medium</option><option value=\"400\">fast</option></select></label>\n"
        "<p id=\"keys\">Keys: <kbd>Space</kbd> play or pause, <kbd>&larr;</kbd> <kbd>&rarr;</kbd> one step back or "
        "forward, <kbd>Home</kbd> <kbd>End</kbd> before the first step or the last, digits then <kbd>Enter</kbd> "
        "that step, <kbd>A</kbd> every step's result or only those stepped through</p>\n</nav>\n",
        steps);
    page += "<main>\n<p class=\"legend\" id=\"marks\">F: a fault. A frame row holds the page in that frame after the "
            "step: shaded, just loaded; underlined, a hit";
    if (s.writes)
        page += "; *, modified (dirty)";
    page +=
        marks.released ? ". out: the page evicted or released, crossed out" : ". out: the page evicted, crossed out";
    if (s.writes)
        page += ", * when written back";
    if (marks.cleaned)
        page += "; cleaned: written back and kept";
    if (tlb && !tlb->empty())
        page += ". Above the frames, the TLB (" + html(tlbLabel(tlb->front().shape)) +
                "): M, a miss; tlb N, the page in entry N (tlb S.W: set S, way W), the page looked up in bold; "
                "tlb out, the entry the fill evicted; tlb drop, an entry dropped as its page left memory";
    page += ".</p>\n";
    page += fmt::format("<div id=\"grids\" class=\"w{}\">\n", width);
    static_cast<void>(std::fwrite(page.data(), 1, page.size(), out));
    page.clear();
    static_cast<void>(std::fwrite(grids.data(), 1, grids.size(), out));
    grids = std::string();

    page += "</div>\n";
    page += summaryOf(s);
    if (hasLine(s))
        page += "<section id=\"chart\">\n<h2>Fault rate</h2>\n" + chartOf(s) + "</section>\n";
    page += "</main>\n<script type=\"application/json\" id=\"data\">";
    page += fmt::format("{{\"steps\":{},\"explain\":[", steps);
    for (std::size_t k = 0; k < tables.size(); k++) {
        page += k ? ",[" : "[";
        std::vector<std::string> lines = explainSteps(s, tables[k], trace, tlbOf(k), levels);
        for (std::size_t i = 0; i < lines.size(); i++) {
            if (i)
                page += ',';
            appendScriptJson(page, lines[i]);
        }
        page += ']';
    }
    page += "]}</script>\n<script>";
    page += VIEWER_SCRIPT;
    page += "</script>\n</body>\n</html>\n";
    // A short write shows in the stream's error flag, which the caller checks.
    static_cast<void>(std::fwrite(page.data(), 1, page.size(), out));
}
