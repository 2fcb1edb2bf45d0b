#include "core/text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/error.h"

bool parseDecimal(std::string_view text, std::uint64_t *out)
{
    if (text.empty())
        return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

bool parseHex(std::string_view s, std::uint64_t *value)
{
    if (s.empty() || s.size() > 16)
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = hexDigit(c);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<std::uint64_t>(d);
    }
    *value = v;
    return true;
}

bool parseAddressNumber(std::string_view s, std::uint64_t *value)
{
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    return hex ? parseHex(s.substr(2), value) : parseDecimal(s, value);
}

bool parseReal(std::string_view text, double *out)
{
    std::size_t i = 0, n = text.size();
    auto digitsFrom = [&](std::size_t from) {
        std::size_t j = from;
        while (j < n && text[j] >= '0' && text[j] <= '9')
            j++;
        return j - from;
    };
    std::size_t whole = digitsFrom(i);
    i += whole;
    std::size_t fraction = 0;
    if (i < n && text[i] == '.') {
        fraction = digitsFrom(i + 1);
        i += 1 + fraction;
    }
    if (whole + fraction == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            i++;
        std::size_t exponent = digitsFrom(i);
        if (exponent == 0)
            return false;
        i += exponent;
    }
    if (i != n)
        return false;
    // The text is a plain decimal now, which strtod reads the same in every
    // locale that keeps '.' as the radix point (the C locale, here).
    std::string copy(text);
    errno = 0;
    double value = std::strtod(copy.c_str(), nullptr);
    if (errno == ERANGE || !std::isfinite(value))
        return false;
    *out = value;
    return true;
}

std::string formatReal(double value)
{
    char buffer[32];
    std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string formatSignificant(double value, int digits)
{
    char buffer[40];
    static_cast<void>(std::snprintf(buffer, sizeof buffer, "%.*g", digits, value));
    return buffer;
}

GivenWhole givenWhole(const std::string &text)
{
    std::uint64_t value = 0;
    if (!parseDecimal(text, &value))
        return {std::nullopt, text};
    return {value, text};
}

GivenReal givenReal(const std::string &text)
{
    double value = 0;
    if (!parseReal(text, &value))
        return {std::nullopt, text};
    return {value, text};
}

GivenReal givenReal(double value, std::string written)
{
    if (!std::isfinite(value) || std::signbit(value) || std::fpclassify(value) == FP_SUBNORMAL)
        return {std::nullopt, std::move(written)};
    return {value, std::move(written)};
}

bool parseByteSize(std::string_view text, std::uint64_t *out)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    std::string unit = lowerAscii(text.substr(digits));
    if (unit.size() == 3 && unit.compare(1, 2, "ib") == 0)
        unit.resize(1);
    int shift = unit.empty() ? 0 : unit == "k" ? 10 : unit == "m" ? 20 : unit == "g" ? 30 : -1;
    std::uint64_t value = 0;
    if (shift < 0 || !parseDecimal(text.substr(0, digits), &value) || value > (~std::uint64_t{0} >> shift))
        return false;
    *out = value << shift;
    return true;
}

std::string bytesText(double bytes)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t u = 0;
    while (bytes >= 1024 && u + 1 < std::size(units)) {
        bytes /= 1024;
        u++;
    }
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]));
    return text;
}

std::uint64_t wholeInRange(const std::string &what, const GivenWhole &given, std::uint64_t least, std::uint64_t most)
{
    if (!given.value || *given.value < least || *given.value > most)
        usageError(what + " must be a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                   ", not " + quoteBytes(given.written));
    return *given.value;
}

std::uint64_t wholeInRange(const std::string &what, const std::string &text, std::uint64_t least, std::uint64_t most)
{
    return wholeInRange(what, givenWhole(text), least, most);
}

std::vector<std::string> splitOn(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::vector<std::string> splitOutsideParentheses(const std::string &text, char sep)
{
    std::vector<std::string> parts(1);
    int depth = 0;
    for (char c : text) {
        if (c == sep && depth == 0) {
            parts.emplace_back();
            continue;
        }
        if (c == '(')
            depth++;
        else if (c == ')' && depth > 0)
            depth--;
        parts.back().push_back(c);
    }
    return parts;
}

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string printableName(std::string_view name)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string quoteBytes(std::string_view bytes, std::size_t limit, bool cut)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    if (bytes.size() > limit) {
        bytes = bytes.substr(0, limit);
        cut = true;
    }
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    out += cut ? "...\"" : "\"";
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at s (of n bytes, n >= 1,
// s[0] >= 0x80), or 0: no overlong forms, surrogates or values past U+10FFFF.
std::size_t utf8Length(const unsigned char *s, std::size_t n)
{
    std::size_t len = s[0] >= 0xC2 && s[0] <= 0xDF   ? 2
                      : s[0] >= 0xE0 && s[0] <= 0xEF ? 3
                      : s[0] >= 0xF0 && s[0] <= 0xF4 ? 4
                                                     : 0;
    if (len == 0 || len > n)
        return 0;
    unsigned char low = 0x80, high = 0xBF;
    if (s[0] == 0xE0)
        low = 0xA0;
    else if (s[0] == 0xED)
        high = 0x9F;
    else if (s[0] == 0xF0)
        low = 0x90;
    else if (s[0] == 0xF4)
        high = 0x8F;
    if (s[1] < low || s[1] > high)
        return 0;
    for (std::size_t k = 2; k < len; k++)
        if (s[k] < 0x80 || s[k] > 0xBF)
            return 0;
    return len;
}

} // namespace

std::string jsonString(std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            i++;
        } else if (c < 0x20) {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
            i++;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            i++;
        } else if (std::size_t len = utf8Length(bytes + i, text.size() - i); len > 0) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\\\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
            i++;
        }
    }
    return out + "\"";
}

std::string jsonStrings(const std::vector<std::string> &texts)
{
    std::string out = "[";
    for (std::size_t k = 0; k < texts.size(); k++) {
        if (k > 0)
            out += ',';
        out += jsonString(texts[k]);
    }
    return out + "]";
}

std::string csvQuoted(const std::string &field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}
