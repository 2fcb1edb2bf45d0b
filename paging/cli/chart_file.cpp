// A chart's SVG, kept in memory, is parsed by librsvg and drawn on a cairo
// surface the size of its viewBox: an image surface scaled by PNG_SCALE for
// PNG, a PDF surface in points (one unit a point) for PDF; cairo's output
// goes through the file that writeWholeFile keeps whole.
#include "cli/chart_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/error.h"
#include "io/output_file.h"

#ifdef PAGING_WITH_RSVG
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace {

// The extension of path's last component, lower-cased, without its dot; ""
// where there is none.
std::string extensionOf(const std::string &path)
{
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size())
        return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

#ifdef PAGING_WITH_RSVG
cairo_status_t putCairoBytes(void *file, const unsigned char *data, unsigned int length)
{
    return std::fwrite(data, 1, length, static_cast<std::FILE *>(file)) == length ? CAIRO_STATUS_SUCCESS
                                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// The SVG document that draw writes, as bytes.
std::string svgOf(const std::function<void(std::FILE *)> &draw)
{
    char *data = nullptr;
    std::size_t size = 0;
    std::FILE *memory = open_memstream(&data, &size);
    if (!memory)
        throw std::bad_alloc();
    try {
        draw(memory);
    } catch (...) {
        std::fclose(memory);
        std::free(data);
        throw;
    }
    std::fclose(memory);
    std::string svg(data, size);
    std::free(data);
    return svg;
}

// Renders svg into out as format (png or pdf). Fails with an input error
// naming path where librsvg or cairo cannot.
void renderSvg(const std::string &svg, ChartFormat format, std::FILE *out, const std::string &path)
{
    GError *error = nullptr;
    std::unique_ptr<RsvgHandle, decltype(&g_object_unref)> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(svg.data()), svg.size(), &error), &g_object_unref);
    if (!handle) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        inputError("cannot draw " + path + ": " + why);
    }
    gdouble width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height))
        inputError("cannot draw " + path + ": the chart has no size");
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(nullptr, &cairo_surface_destroy);
    double scale = 1;
    if (format == ChartFormat::png) {
        scale = PNG_SCALE;
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale),
                                                 static_cast<int>(height * scale)));
    } else {
        surface.reset(cairo_pdf_surface_create_for_stream(&putCairoBytes, out, width, height));
    }
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), &cairo_destroy);
    cairo_scale(cr.get(), scale, scale);
    RsvgRectangle viewport{0, 0, width, height};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        inputError("cannot draw " + path + ": " + why);
    }
    cr.reset();
    cairo_status_t status = format == ChartFormat::png
                                ? cairo_surface_write_to_png_stream(surface.get(), &putCairoBytes, out)
                                : (cairo_surface_finish(surface.get()), cairo_surface_status(surface.get()));
    // A write error is the file's own, which writeWholeFile reports.
    if (status != CAIRO_STATUS_SUCCESS && status != CAIRO_STATUS_WRITE_ERROR)
        inputError("cannot draw " + path + ": " + cairo_status_to_string(status));
}
#endif

} // namespace

#ifdef PAGING_WITH_RSVG
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAGING_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(PAGING_ADDRESS_SANITIZER)
// fontconfig keeps its font lists for the life of the process: LeakSanitizer
// is not to count them.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif
#endif

bool drawsPngAndPdf()
{
#ifdef PAGING_WITH_RSVG
    return true;
#else
    return false;
#endif
}

ChartFormat chartFormatOf(const std::string &path, const std::string &option)
{
    std::string ext = extensionOf(path);
    if (path == "-" || ext.empty() || ext == "svg")
        return ChartFormat::svg;
    if (ext != "png" && ext != "pdf")
        usageError(option + " writes SVG, PNG or PDF by the file's extension (.svg, .png, .pdf), not ." + ext);
#ifndef PAGING_WITH_RSVG
    usageError(option + ": this build draws SVG only (PNG and PDF need librsvg): name a .svg file");
#else
    return ext == "png" ? ChartFormat::png : ChartFormat::pdf;
#endif
}

void writeChartFile(const std::string &path, const std::string &option, const std::function<void(std::FILE *)> &draw)
{
    ChartFormat format = chartFormatOf(path, option);
    if (format == ChartFormat::svg) {
        writeWholeFile(path, draw);
        return;
    }
#ifdef PAGING_WITH_RSVG
    std::string svg = svgOf(draw);
    writeWholeFile(path, [&](std::FILE *f) { renderSvg(svg, format, f, path); });
#endif
}
