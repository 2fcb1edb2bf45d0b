// The small pieces of text that command lines, specs and messages are made
// of, with one rule for numbers everywhere: a number is written in decimal
// digits, without sign, space or base prefix, and must lie in its range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A whole decimal number that fits in 64 bits; false otherwise.
bool parseDecimal(std::string_view text, std::uint64_t *out);

// s as hexadecimal digits (at least one, at most 16, either case); false
// otherwise.
bool parseHex(std::string_view s, std::uint64_t *value);

// An address as the address formats write it: 0x (or 0X) then hex digits,
// or decimal digits, within 64 bits; false otherwise.
bool parseAddressNumber(std::string_view s, std::uint64_t *value);

// A decimal real: digits, an optional fraction (".5", "0.5", "5."), an
// optional exponent ("1e-3"); finite. No sign, space, hex, inf or nan.
bool parseReal(std::string_view text, double *out);

// The shortest decimal that reads back as value ("0.1", "1e-05").
std::string formatReal(double value);

// value rounded to at most digits significant digits (1 to 17), written as
// %g writes it: "0.02", "1.5", "1e-295".
std::string formatSignificant(double value, int digits);

// A number as a user gave it: its value, unless what was given is no
// number of the kind (for a real: none parseReal would read, so finite and
// without sign), and how it was written, which messages quote.
struct GivenWhole {
    std::optional<std::uint64_t> value;
    std::string written;
};
struct GivenReal {
    std::optional<double> value;
    std::string written;
};

// text as a number given: its value as parseDecimal and parseReal read it.
GivenWhole givenWhole(const std::string &text);
GivenReal givenReal(const std::string &text);

// value, a real given in another notation written, as a number given: no
// value where value is one parseReal reads no text as (infinite, NaN,
// signed, -0 too, or subnormal, which parseReal takes for out of range).
GivenReal givenReal(double value, std::string written);

// A size in bytes: decimal digits with an optional binary multiple, k, m or
// g (either case, "KiB", "MiB", "GiB" too): "16k" is 16384. False where
// text is no such size or its value does not fit in 64 bits.
bool parseByteSize(std::string_view text, std::uint64_t *out);

// bytes for a reader: "512 B", "3.4 KiB", "1.2 GiB" (binary multiples, one
// decimal).
std::string bytesText(double bytes);

// The whole number given (or text) for what, in [least, most]; a usage
// error naming what and the range otherwise.
std::uint64_t wholeInRange(const std::string &what, const GivenWhole &given, std::uint64_t least, std::uint64_t most);
std::uint64_t wholeInRange(const std::string &what, const std::string &text, std::uint64_t least, std::uint64_t most);

// text cut at every sep; an empty text gives one empty part.
std::vector<std::string> splitOn(const std::string &text, char sep);

// text cut at every sep that lies outside parentheses: "a(x=1,y=2),b" is
// "a(x=1,y=2)" and "b". Unbalanced parentheses stay in their part.
std::vector<std::string> splitOutsideParentheses(const std::string &text, char sep);

// text with the ASCII letters A-Z as a-z (lowerAscii) or a-z as A-Z
// (upperAscii); every other byte as it is, whatever the locale.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

// A file name for a message: as it is, but with control bytes (below 0x20,
// and 0x7f) as \xNN, so that no name can move the cursor or end the line.
std::string printableName(std::string_view name);

// bytes in double quotes for a message: printable ASCII as it is, '"' and
// '\' with a backslash, any other byte as \xNN; cut (with "...") past limit
// bytes or where cut is true.
std::string quoteBytes(std::string_view bytes, std::size_t limit = 40, bool cut = false);

// text as a json string, quotes included: '"' and backslash escaped,
// control bytes as \u00NN, well-formed UTF-8 as it is, and each byte of
// anything else (json text must be UTF-8) as the text \xNN, the way messages
// show such bytes.
std::string jsonString(std::string_view text);

// texts as a json array of jsonString's.
std::string jsonStrings(const std::vector<std::string> &texts);

// The value of hexadecimal digit c (either case), or -1.
inline int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether c is white space as C's isspace has it in the "C" locale: space,
// tab, LF, CR, VT, FF.
inline bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The bytes trimmed sees as blank: spaces and tabs, and for a line format
// that takes CRLF line ends, CRs too.
enum class Blanks { spaceTab, spaceTabCr };

inline bool isBlank(char c, Blanks blanks)
{
    return c == ' ' || c == '\t' || (blanks == Blanks::spaceTabCr && c == '\r');
}

// s without the blank bytes at either end.
inline std::string_view trimmed(std::string_view s, Blanks blanks)
{
    while (!s.empty() && isBlank(s.front(), blanks))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back(), blanks))
        s.remove_suffix(1);
    return s;
}

// A field as RFC 4180 has it: quoted, with doubled quotes, when it holds a
// comma, a double quote, a CR or an LF; else as it is.
std::string csvQuoted(const std::string &field);
