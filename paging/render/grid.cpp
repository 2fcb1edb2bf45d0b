#include "render/grid.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/error.h"
#include "render/step_replay.h"
#include "render/tlb_replay.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// The rows of one table's grid: frames frame rows, and as many rows of pages
// out (evicted or released) and of pages cleaned (written back and kept) as
// the busiest step needs.
struct GridShape {
    std::uint64_t frames = 0;
    std::uint32_t outRows = 0;
    std::uint32_t cleanedRows = 0;
};

GridShape shapeOf(const Summary &s, const StepTable &t)
{
    GridShape g;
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
    return g;
}

// One block of a grid being filled: rows[k] is the text of row k so far,
// after its label.
struct Block {
    std::vector<std::string> labels;
    std::vector<std::string> rows;
    std::size_t columns = 0;
};

void flushBlock(std::FILE *out, Block &b, std::size_t labelWidth)
{
    if (b.columns == 0)
        return;
    std::string text = "\n";
    for (std::size_t k = 0; k < b.rows.size(); k++) {
        std::string line = fmt::format("{:<{}}{}", b.labels[k], labelWidth + 1, b.rows[k]);
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        text += '\n';
    }
    fmt::print(out, "{}", text);
    for (std::string &row : b.rows)
        row.clear();
    b.columns = 0;
}

// What the grids showed, for the legend.
struct Marks {
    bool writes = false;
    bool released = false;
    bool cleaned = false;
    bool tlb = false;
};

// Writes one table's grid; a blank one has only the steps and references
// filled in, its other cells "_" to be filled, and no heading. tlb, where
// given, is the TLB's steps beside the table: its rows come first.
void writeGrid(std::FILE *out, const Summary &s, const StepTable &t, const Trace &trace, std::size_t width,
               Marks &marks, bool blank, const TlbSteps *tlb)
{
    const GridShape g = shapeOf(s, t);
    const StepResult &r = t.result;
    const bool writes = s.writes > 0;
    std::size_t cell = fmt::formatted_size("{}", r.steps.size());
    for (std::uint32_t id = 0; id < trace.pages.size(); id++)
        cell = std::max(cell, pageName(trace, id).size() + (writes ? (trace.keys.empty() ? 1 : 2) : 0));
    Block b;
    b.labels = {"step", "ref"};
    if (tlb) {
        std::vector<std::string> rows = tlbRowLabels(*tlb);
        b.labels.insert(b.labels.end(), rows.begin(), rows.end());
    }
    const std::size_t first = b.labels.size(); // frame 0's row
    for (std::uint64_t f = 0; f < g.frames; f++)
        b.labels.push_back(fmt::format("frame {}", f));
    b.labels.push_back("fault");
    for (std::uint32_t k = 0; k < g.outRows; k++)
        b.labels.push_back(k == 0 ? "out" : "");
    for (std::uint32_t k = 0; k < g.cleanedRows; k++)
        b.labels.push_back(k == 0 ? "cleaned" : "");
    b.rows.resize(b.labels.size());
    std::size_t labelWidth = 0;
    for (const std::string &label : b.labels)
        labelWidth = std::max(labelWidth, label.size());
    const std::size_t perBlock = std::max<std::size_t>(1, (width - std::min(width, labelWidth + 1)) / (cell + 1));
    const std::size_t outRow = first + g.frames + 1;

    if (!blank)
        fmt::print(out, "\n{}\n", stepTableTitle(s, t));
    std::string text;
    const std::string toFill(cell, '_');
    auto put = [&](std::size_t row, const std::string &value) {
        fmt::format_to(std::back_inserter(b.rows[row]), " {:>{}}", blank && row >= 2 ? toFill : value, cell);
    };
    replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &step, std::uint32_t, const FrameReplay &replay) {
        if (b.columns == perBlock)
            flushBlock(out, b, labelWidth);
        put(0, std::to_string(i + 1));
        put(1, refText(trace, i));
        if (tlb) {
            std::size_t at = 2;
            const TlbStep &look = tlb->steps[i];
            put(at++, look.hit ? "" : "M");
            for (std::uint64_t slot = 0; slot < tlb->shape.entries; slot++) {
                std::uint32_t held = tlbEntryAt(*tlb, i, slot);
                put(at++, held == NO_SLOT ? "" : pageName(trace, held));
            }
            put(at++, look.victim == NO_SLOT ? "" : pageName(trace, look.victim));
            TlbRange dropped = tlbDroppedAt(*tlb, i);
            for (std::uint32_t k = dropped.from; k < dropped.to; k++)
                put(at++, pageName(trace, tlb->invalidated[k]));
            for (; at < first; at++)
                put(at, "");
            marks.tlb = true;
        }
        for (std::uint64_t f = 0; f < g.frames; f++) {
            text.clear();
            if (replay.at(f) != NO_ID)
                appendPageText(text, trace, replay.at(f), replay.dirtyAt(f));
            put(first + f, text);
        }
        put(outRow - 1, step.hit ? "" : "F");
        std::size_t row = outRow;
        if (step.victim != NO_ID) {
            text.clear();
            appendPageText(text, trace, step.victim, step.writeback);
            put(row++, text);
        }
        ReleasedRange gone = releasedAt(r, i);
        for (std::uint32_t k = gone.from; k < gone.to; k++) {
            text.clear();
            appendPageText(text, trace, r.released[k], r.releasedDirty[k]);
            put(row++, text);
            marks.released = true;
        }
        for (; row < outRow + g.outRows; row++)
            put(row, "");
        ReleasedRange cleaned = cleanedAt(r, i);
        for (std::uint32_t k = cleaned.from; k < cleaned.to; k++) {
            put(row++, pageName(trace, r.cleaned[k]));
            marks.cleaned = true;
        }
        for (; row < b.rows.size(); row++)
            put(row, "");
        b.columns++;
    });
    flushBlock(out, b, labelWidth);
    marks.writes = marks.writes || writes;
}

} // namespace

std::size_t terminalColumns()
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    if (!isatty(STDOUT_FILENO))
        return 0;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

void checkGrids(const Summary &s, const std::vector<StepTable> &tables)
{
    for (const StepTable &t : tables) {
        GridShape g = shapeOf(s, t);
        if (g.frames <= MAX_GRID_ROWS)
            continue;
        const PolicyChoice &c = s.policies[t.policy];
        std::string rows = c.def->variable ? "its resident set reaches " + std::to_string(g.frames) + " pages"
                                           : "it has " + std::to_string(g.frames) + " frames";
        usageError("--steps=grid shows at most " + std::to_string(MAX_GRID_ROWS) + " frame rows, and " + c.label +
                   " needs more: " + rows + "; --steps prints the step table instead");
    }
}

void writeGrids(std::FILE *out, const Summary &s, const std::vector<StepTable> &tables, const Trace &trace,
                std::size_t width, const std::vector<TlbSteps> *tlb)
{
    Marks marks;
    for (std::size_t k = 0; k < tables.size(); k++)
        writeGrid(out, s, tables[k], trace, width, marks, false, tlb && k < tlb->size() ? &(*tlb)[k] : nullptr);
    if (tables.empty())
        return;
    std::string legend = "\nF: a fault, blank: a hit; frame N: the page in frame N after the step\nout: the page "
                         "evicted";
    if (marks.released)
        legend += " or released";
    if (marks.cleaned)
        legend += "; cleaned: written back and kept";
    if (marks.writes)
        legend += "\n7w: a write to page 7; 7*: page 7 is dirty (under out: it was written back)";
    if (marks.tlb)
        legend += "\nTLB: M a miss, blank a hit; tlb N: the page in TLB entry N (tlb S.W: set S, way W)\n"
                  "tlb out: the entry the fill evicted; tlb drop: dropped, as its page left memory";
    fmt::print(out, "{}\n", legend);
}

void writeBlankGrid(std::FILE *out, const Summary &s, const StepTable &table, const Trace &trace, std::size_t width)
{
    Marks marks;
    writeGrid(out, s, table, trace, width, marks, true, nullptr);
}
