// The trace report as text, csv and json. Every form gives the same figures;
// csv and json add the working set of every window.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/text.h"
#include "render/report.h"

namespace {

std::size_t digits(std::uint64_t v)
{
    return fmt::formatted_size("{}", v);
}

double ratio(std::uint64_t part, std::uint64_t whole)
{
    return static_cast<double>(part) / static_cast<double>(whole);
}

std::string bucketKey(const DistanceBucket &b)
{
    return b.from == b.to ? fmt::format("{}", b.from) : fmt::format("{}-{}", b.from, b.to);
}

// A real as json: the shortest text that reads back as the same double,
// always with a fraction or exponent so that it reads as a real.
std::string jsonReal(double v)
{
    std::string text = fmt::format("{}", v);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

const char *plural(std::uint64_t n)
{
    return n == 1 ? "" : "s";
}

void writeTablesText(std::FILE *out, const TableComparison &c)
{
    fmt::print(out, "\nPage tables of the {} page{} touched ({}-byte pages, {}-bit addresses)\n", c.pages,
               plural(c.pages), std::uint64_t{1} << c.pageBits, c.addressBits);
    writeTableSizesText(out, c.sizes);
    fmt::print(out,
               "  (linear: whole whatever is touched; inverted: an entry of {} bytes for each page, "
               "as if all were resident)\n",
               INVERTED_ENTRY_BYTES);
}

} // namespace

void writeTableSizesText(std::FILE *out, const std::vector<TableSize> &sizes)
{
    std::size_t nw = 6, tw = 6, bw = 5;
    for (const TableSize &t : sizes) {
        nw = std::max(nw, t.name.size());
        tw = std::max(tw, tablesKey(t).size());
        bw = std::max(bw, digits(t.bytes));
    }
    fmt::print(out, "  {:<{}}  levels  {:<{}}  {:>{}}\n", "layout", nw, "tables", tw, "bytes", bw);
    for (const TableSize &t : sizes)
        fmt::print(out, "  {:<{}}  {:>6}  {:<{}}  {:>{}}  {}\n", t.name, nw, t.levels.size(), tablesKey(t), tw, t.bytes,
                   bw, bytesText(static_cast<double>(t.bytes)));
}

void writeReportText(std::FILE *out, const TraceReport &r, std::optional<std::uint64_t> seed)
{
    std::size_t cw = std::max<std::size_t>(10, digits(r.references));
    fmt::print(out, "{} reference{}, {} distinct page{}\n", r.references, plural(r.references), r.distinct,
               plural(r.distinct));
    if (seed)
        fmt::print(out, "lab workload drawn with seed {}\n", *seed);
    fmt::print(out, "  {:<22}{:>{}}\n  {:<22}{:>{}}\n  {:<22}{:>{}}\n", "reads", r.reads, cw, "writes", r.writes, cw,
               "pages referenced once", r.once, cw);

    std::size_t pw = std::max<std::size_t>(5, digits(r.distinct));
    fmt::print(out, "\nMost popular pages: their share of the references\n  {:<9}  {:>{}}  {:>{}}   share\n", "",
               "pages", pw, "references", cw);
    for (const TopShare &t : r.top)
        fmt::print(out, "  top {:<5}  {:>{}}  {:>{}}  {:6.4f}\n", t.label, t.pages, pw, t.references, cw, t.share);
    if (r.zipf)
        fmt::print(out,
                   "Zipf exponent (least squares of log frequency on log rank, all {} ranks): {:.4f}, R^2 {:.4f}\n",
                   r.zipf->ranks, r.zipf->exponent, r.zipf->rSquared);
    else
        fmt::print(out, "Zipf exponent: no estimate from one distinct page\n");

    std::size_t dw = std::string("first reference").size();
    for (const DistanceBucket &b : r.buckets)
        dw = std::max(dw, bucketKey(b).size());
    fmt::print(out, "\nLRU stack distances, log2 buckets\n  {:<{}}  {:>{}}   share  cumulative\n", "distance", dw,
               "references", cw);
    std::uint64_t sum = 0;
    for (const DistanceBucket &b : r.buckets) {
        sum += b.references;
        fmt::print(out, "  {:<{}}  {:>{}}  {:6.4f}  {:>10.4f}\n", bucketKey(b), dw, b.references, cw,
                   ratio(b.references, r.references), ratio(sum, r.references));
    }
    sum += r.firstReferences;
    fmt::print(out, "  {:<{}}  {:>{}}  {:6.4f}  {:>10.4f}\n", "first reference", dw, r.firstReferences, cw,
               ratio(r.firstReferences, r.references), ratio(sum, r.references));

    std::size_t fw = std::max<std::size_t>(6, digits(r.lru.back().frames));
    fmt::print(out, "\nLRU miss ratio, exact from every stack distance\n  {:>{}}  {:>{}}  miss ratio\n", "frames", fw,
               "faults", cw);
    for (const LruPoint &p : r.lru)
        fmt::print(out, "  {:>{}}  {:>{}}  {:>10.4f}\n", p.frames, fw, p.faults, cw, ratio(p.faults, r.references));

    std::uint64_t windows = r.windowDistinct.size();
    fmt::print(out, "\nWorking set: distinct pages in each of {} window{} of {} reference{}\n", windows,
               plural(windows), r.windowRefs, plural(r.windowRefs));
    if (r.windowRefs < r.window)
        fmt::print(out, "  (the trace is shorter than the window of {}: one window of the whole trace)\n", r.window);
    else if (r.leftOut > 0)
        fmt::print(out, "  ({} reference{} at the end {} in no window)\n", r.leftOut, plural(r.leftOut),
                   r.leftOut == 1 ? "is" : "are");
    fmt::print(out, "  min {}  mean {:.2f}  max {}\n", r.windowMin, r.windowMean, r.windowMax);
    if (r.pageTables)
        writeTablesText(out, *r.pageTables);
}

void writeReportCsv(std::FILE *out, const TraceReport &r, std::optional<std::uint64_t> seed,
                    const Provenance *provenance)
{
    if (provenance)
        fmt::print(out, "{}\n", provenanceComment(*provenance));
    fmt::print(out, "section,key,value\n");
    fmt::print(out,
               "trace,references,{}\ntrace,distinct_pages,{}\ntrace,reads,{}\ntrace,writes,{}\n"
               "trace,pages_referenced_once,{}\n",
               r.references, r.distinct, r.reads, r.writes, r.once);
    if (seed)
        fmt::print(out, "trace,seed,{}\n", *seed);
    for (const TopShare &t : r.top)
        fmt::print(
            out, "popularity,top_{0}_pages,{1}\npopularity,top_{0}_references,{2}\npopularity,top_{0}_share,{3:.6f}\n",
            t.label, t.pages, t.references, t.share);
    // A trace of one distinct page has no exponent: its fields are empty.
    if (r.zipf)
        fmt::print(out, "zipf,exponent,{:.6f}\nzipf,r_squared,{:.6f}\nzipf,ranks,{}\n", r.zipf->exponent,
                   r.zipf->rSquared, r.zipf->ranks);
    else
        fmt::print(out, "zipf,exponent,\nzipf,r_squared,\nzipf,ranks,{}\n", r.distinct);
    for (const DistanceBucket &b : r.buckets)
        fmt::print(out, "stack_distance,{},{}\n", bucketKey(b), b.references);
    fmt::print(out, "stack_distance,first,{}\n", r.firstReferences);
    for (const LruPoint &p : r.lru)
        fmt::print(out, "lru_faults,{0},{1}\nlru_miss_ratio,{0},{2:.6f}\n", p.frames, p.faults,
                   ratio(p.faults, r.references));
    fmt::print(out,
               "working_set,window,{}\nworking_set,window_references,{}\nworking_set,windows,{}\n"
               "working_set,left_out,{}\nworking_set,min,{}\nworking_set,mean,{:.6f}\nworking_set,max,{}\n",
               r.window, r.windowRefs, r.windowDistinct.size(), r.leftOut, r.windowMin, r.windowMean, r.windowMax);
    for (std::size_t w = 0; w < r.windowDistinct.size(); w++)
        fmt::print(out, "working_set_window,{},{}\n", w + 1, r.windowDistinct[w]);
    if (r.pageTables) {
        const TableComparison &c = *r.pageTables;
        fmt::print(out, "page_tables,address_bits,{}\npage_tables,page_size,{}\npage_tables,pages,{}\n", c.addressBits,
                   std::uint64_t{1} << c.pageBits, c.pages);
        for (const TableSize &t : c.sizes) {
            std::string key = t.name;
            std::replace(key.begin(), key.end(), '-', '_');
            fmt::print(out, "page_tables,{0}_levels,{1}\npage_tables,{0}_tables,{2}\npage_tables,{0}_bytes,{3}\n", key,
                       t.levels.size(), tablesKey(t), t.bytes);
        }
    }
}

void writeReportJson(std::FILE *out, const TraceReport &r, std::optional<std::uint64_t> seed,
                     const Provenance *provenance)
{
    fmt::print(out, "{{\"references\":{},\"distinct_pages\":{},\"reads\":{},\"writes\":{},\"pages_referenced_once\":{}",
               r.references, r.distinct, r.reads, r.writes, r.once);
    if (seed)
        fmt::print(out, ",\"seed\":{}", *seed);
    fmt::print(out, ",\"popularity\":[");
    for (std::size_t k = 0; k < r.top.size(); k++)
        fmt::print(out, "{}{{\"top\":\"{}\",\"pages\":{},\"references\":{},\"share\":{}}}", k ? "," : "",
                   r.top[k].label, r.top[k].pages, r.top[k].references, jsonReal(r.top[k].share));
    fmt::print(out, "],\"zipf\":");
    if (r.zipf)
        fmt::print(out, "{{\"exponent\":{},\"r_squared\":{},\"ranks\":{}}}", jsonReal(r.zipf->exponent),
                   jsonReal(r.zipf->rSquared), r.zipf->ranks);
    else
        fmt::print(out, "null");
    fmt::print(out, ",\"stack_distance\":{{\"buckets\":[");
    for (std::size_t k = 0; k < r.buckets.size(); k++)
        fmt::print(out, "{}{{\"from\":{},\"to\":{},\"references\":{}}}", k ? "," : "", r.buckets[k].from,
                   r.buckets[k].to, r.buckets[k].references);
    fmt::print(out, "],\"first_references\":{}}},\"lru\":[", r.firstReferences);
    for (std::size_t k = 0; k < r.lru.size(); k++)
        fmt::print(out, "{}{{\"frames\":{},\"faults\":{},\"miss_ratio\":{}}}", k ? "," : "", r.lru[k].frames,
                   r.lru[k].faults, jsonReal(ratio(r.lru[k].faults, r.references)));
    fmt::print(out,
               "],\"working_set\":{{\"window\":{},\"window_references\":{},\"left_out\":{},\"min\":{},\"mean\":{},"
               "\"max\":{},\"series\":[",
               r.window, r.windowRefs, r.leftOut, r.windowMin, jsonReal(r.windowMean), r.windowMax);
    std::string series;
    for (std::size_t w = 0; w < r.windowDistinct.size(); w++) {
        fmt::format_to(std::back_inserter(series), "{}{}", w ? "," : "", r.windowDistinct[w]);
        if (series.size() >= 65536) {
            fmt::print(out, "{}", series);
            series.clear();
        }
    }
    fmt::print(out, "{}]}}", series);
    if (r.pageTables) {
        const TableComparison &c = *r.pageTables;
        fmt::print(out, ",\"page_tables\":{{\"address_bits\":{},\"page_size\":{},\"pages\":{},\"layouts\":[",
                   c.addressBits, std::uint64_t{1} << c.pageBits, c.pages);
        for (std::size_t k = 0; k < c.sizes.size(); k++) {
            fmt::print(out, "{}{{\"layout\":\"{}\",\"bytes\":{},\"tables\":[", k ? "," : "", c.sizes[k].name,
                       c.sizes[k].bytes);
            for (std::size_t l = 0; l < c.sizes[k].levels.size(); l++)
                fmt::print(out, "{}{}", l ? "," : "", c.sizes[k].levels[l].tables);
            fmt::print(out, "]}}");
        }
        fmt::print(out, "]}}");
    }
    if (provenance)
        fmt::print(out, ",\"provenance\":{}", provenanceJson(*provenance));
    fmt::print(out, "}}\n");
}
