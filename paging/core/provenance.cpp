#include "core/provenance.h"

#include <cstdio>

#include "core/text.h"

#ifndef PAGING_VERSION
#define PAGING_VERSION "0"
#endif
#ifndef PAGING_COMMIT
#define PAGING_COMMIT "unknown"
#endif

namespace {

// value with every byte outside '!'..'~', and '%', as %XX.
std::string encoded(const std::string &value)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c < '!' || c > '~' || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// text as a json string: '"', '\\' and control bytes escaped, other bytes
// as they are.
std::string jsonName(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        if (c == '-')
            c = '_';
    return jsonString(out);
}

} // namespace

Provenance buildProvenance()
{
    Provenance p;
    p.version = PAGING_VERSION;
    p.commit = PAGING_COMMIT;
    return p;
}

std::string hashHex(std::uint64_t hash)
{
    char text[20];
    static_cast<void>(std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash)));
    return text;
}

std::string frameListText(const std::vector<std::uint64_t> &frames)
{
    std::string out;
    for (std::size_t i = 0; i < frames.size();) {
        if (!out.empty())
            out += ',';
        std::size_t j = i + 1;
        if (i + 2 < frames.size()) {
            std::uint64_t step = frames[i + 1] - frames[i];
            while (j + 1 < frames.size() && frames[j + 1] - frames[j] == step)
                j++;
            if (j - i >= 2) {
                out += std::to_string(frames[i]);
                out += '-';
                out += std::to_string(frames[j]);
                if (step != 1) {
                    out += ':';
                    out += std::to_string(step);
                }
                i = j + 1;
                continue;
            }
            j = i + 1;
        }
        out += std::to_string(frames[i]);
        i = j;
    }
    return out;
}

std::string provenanceComment(const Provenance &p)
{
    std::string line = "# paging " + encoded(p.version) + " (" + encoded(p.commit) + ")";
    if (p.input) {
        const ProvenanceInput &in = *p.input;
        line += " input " + encoded(in.name) + " bytes " + std::to_string(in.bytes) + " xxh3 " + hashHex(in.hash);
        if (in.compressed)
            line += " content-bytes " + std::to_string(in.contentBytes) + " content-xxh3 " + hashHex(in.contentHash);
    }
    if (p.generator)
        line += " generate " + encoded(*p.generator);
    if (p.arguments) {
        line += " arguments ";
        line += std::to_string(*p.arguments);
        line += " pages ";
        for (std::size_t k = 0; k < p.pages.size(); k++) {
            if (k > 0)
                line += ';';
            for (char ch : encoded(p.pages[k])) {
                if (ch == ';')
                    line += "%3B";
                else
                    line += ch;
            }
        }
    }
    std::string policies;
    for (std::size_t k = 0; k < p.policies.size(); k++) {
        if (k > 0)
            policies += ';';
        policies += encoded(p.policies[k]);
    }
    // A pair whose value is empty is left out: each name is followed by one
    // word, its value.
    auto pair = [&line](const std::string &name, const std::string &value) {
        if (value.empty())
            return;
        line += ' ';
        line += name;
        line += ' ';
        line += value;
    };
    for (const ProvenanceSetting &s : p.settings)
        pair(s.name, encoded(s.value));
    pair("policies", policies);
    pair("frames", encoded(p.frames));
    return line;
}

std::string provenanceJson(const Provenance &p)
{
    std::string out = "{\"paging\":" + jsonString(p.version) + ",\"commit\":" + jsonString(p.commit);
    if (p.input) {
        const ProvenanceInput &in = *p.input;
        out += ",\"input\":{\"name\":" + jsonString(in.name) + ",\"compressed\":" + (in.compressed ? "true" : "false") +
               ",\"bytes\":" + std::to_string(in.bytes) + ",\"xxh3\":\"" + hashHex(in.hash) +
               "\",\"content_bytes\":" + std::to_string(in.contentBytes) + ",\"content_xxh3\":\"" +
               hashHex(in.contentHash) + "\"}";
    }
    if (p.generator)
        out += ",\"generate\":" + jsonString(*p.generator);
    if (p.arguments) {
        out += ",\"arguments\":";
        out += std::to_string(*p.arguments);
        out += ",\"pages\":" + jsonStrings(p.pages);
    }
    for (const ProvenanceSetting &s : p.settings) {
        if (s.value.empty())
            continue;
        out += ',';
        out += jsonName(s.name);
        out += ':';
        out += s.number ? s.value : jsonString(s.value);
    }
    if (!p.policies.empty()) {
        out += ",\"policies\":" + jsonStrings(p.policies);
    }
    if (!p.frames.empty())
        out += ",\"frames\":" + jsonString(p.frames);
    return out + "}";
}
