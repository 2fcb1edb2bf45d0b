// Charts written to a file in the format its name asks for: SVG as drawn,
// or PNG and PDF rendered from that SVG through librsvg and cairo, where the
// build has them.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

enum class ChartFormat { svg, png, pdf };

constexpr double PNG_SCALE = 2;     // device pixels a PNG gives each unit of the chart: sharp in print
constexpr int PNG_MAX_SIDE = 32767; // pixels of the widest and tallest image cairo draws

// The format of a chart written to path, by its extension in any case:
// .png or .pdf, else SVG (.svg, "-", /dev/stdout, any other name). Fails
// with a usage error naming option for the extension of another image
// format (.jpg, .gif...), and for .png and .pdf in a build without librsvg.
ChartFormat chartFormatOf(const std::string &path, const std::string &option);

// Whether this build writes PNG and PDF charts, not SVG alone.
bool drawsPngAndPdf();

// Writes the chart that draw puts as an SVG document to path, in
// chartFormatOf(path): whole or not at all, as writeWholeFile writes.
void writeChartFile(const std::string &path, const std::string &option, const std::function<void(std::FILE *)> &draw);
