#include "cli/provenance_of.h"

#include "core/text.h"
#include "io/input_file.h"

namespace {

const char *formatName(TraceFormat f)
{
    switch (f) {
    case TraceFormat::oracle:
        return "oracle";
    case TraceFormat::rw:
        return "rw";
    case TraceFormat::lackey:
        return "lackey";
    case TraceFormat::csv:
        return "csv";
    case TraceFormat::msr:
        return "msr";
    case TraceFormat::text:
        break;
    }
    return "text";
}

// The csv columns as --columns takes them.
std::string columnsText(const CsvLayout &c)
{
    std::string out;
    for (const auto &[name, column] :
         {std::pair{"id", c.id}, std::pair{"op", c.op}, std::pair{"offset", c.offset}, std::pair{"size", c.size}})
        if (column != 0) {
            if (!out.empty())
                out += ',';
            out += name;
            out += '=';
            out += std::to_string(column);
        }
    return out;
}

const char *headerText(CsvHeader h)
{
    return h == CsvHeader::yes ? "yes" : h == CsvHeader::no ? "no" : "auto";
}

} // namespace

std::string fullLabel(const PolicyChoice &choice)
{
    std::string label = choice.def->name;
    for (std::size_t k = 0; k < choice.def->params.size(); k++) {
        label += k ? ',' : '(';
        label += choice.def->params[k].name;
        label += '=';
        label += formatParam(choice.def->params[k], choice.params[k]);
    }
    return choice.def->params.empty() ? label : label + ")";
}

Provenance provenanceOf(const Options &o, std::optional<std::uint64_t> seedUsed)
{
    Provenance p = buildProvenance();
    auto set = [&](const char *name, std::string value, bool number) {
        p.settings.push_back({name, std::move(value), number});
    };
    if (o.tracePath) {
        ProvenanceInput in;
        in.name = *o.tracePath;
        std::optional<InputDigest> d = lastInputDigest();
        if (d && d->path == *o.tracePath)
            in = {*o.tracePath, d->compressed, d->bytes, d->hash, d->contentBytes, d->contentHash};
        p.input = in;
        set("format", formatName(o.format), false);
    } else if (o.generateSpec) {
        p.generator = seedUsed ? *o.generateSpec + ":" + std::to_string(*seedUsed) : *o.generateSpec;
    } else {
        p.arguments = o.pageArgs.size();
        p.pages = o.pageArgs;
    }
    if (o.divisor != 1)
        set("page-size", std::to_string(o.divisor), true);
    if (o.format == TraceFormat::csv) {
        set("columns", columnsText(o.csv), false);
        set("delimiter", std::string(1, o.csv.delimiter), false);
    }
    if (o.format == TraceFormat::csv || o.format == TraceFormat::msr)
        set("header", headerText(o.csv.header), false);
    if (o.format == TraceFormat::lackey)
        set("instructions", o.instructions ? "yes" : "no", false);
    if (o.stringKeys)
        set("keys", "string", false);
    if (o.writeFraction)
        set("writes", formatReal(*o.writeFraction), true);
    set("seed", std::to_string(o.seed), true);
    if (o.warmupPercent)
        set("warmup", formatReal(*o.warmupPercent) + "%", false);
    else if (o.warmupCount != 0)
        set("warmup", std::to_string(o.warmupCount), true);
    if (o.range)
        set("range",
            std::to_string(o.range->first) + "-" +
                (o.range->second == UINT64_MAX ? std::string() : std::to_string(o.range->second)),
            false);
    if (!o.tlbs.empty()) {
        // The shapes of the first TLB policy are every policy's.
        std::string shapes, policies;
        for (const TlbShape &t : o.tlbs) {
            if (t.policy == o.tlbs.front().policy) {
                if (!shapes.empty())
                    shapes += ',';
                shapes.append(std::to_string(t.entries)).append(":").append(std::to_string(t.ways));
            }
            if (policies.find(tlbPolicyName(t.policy)) == std::string::npos) {
                if (!policies.empty())
                    policies += ',';
                policies += tlbPolicyName(t.policy);
            }
        }
        set("tlb", shapes, false);
        set("tlb-policy", policies, false);
    }
    if (o.costs) {
        // Exact nanoseconds, which --cost reads back as they were.
        const AccessCosts &c = *o.costs;
        std::string costs;
        if (c.withTlb)
            costs.append("tlb=").append(formatReal(c.tlb)).append("ns,");
        costs.append("memory=")
            .append(formatReal(c.memory))
            .append("ns,fault=")
            .append(formatReal(c.fault))
            .append("ns");
        set("cost", costs, false);
        if (c.withTlb)
            set("levels", std::to_string(c.levels), true);
    }
    for (const PolicyChoice &c : o.policies)
        p.policies.push_back(fullLabel(c));
    p.frames = frameListText(o.frames);
    return p;
}
