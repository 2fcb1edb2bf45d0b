// A chart's SVG, kept in memory, is parsed by librsvg and drawn on a cairo
// surface the size of its viewBox: an image surface scaled by PNG_SCALE for
// PNG, a PDF surface in points (one unit a point) for PDF; cairo's output
// goes through the file that writeWholeFile keeps whole.
//
// librsvg is loaded when a PNG or PDF is first asked for, not linked: it
// brings some thirty libraries (glib, pango, fontconfig...), whose mappings
// would cost every run the address space that a run under a memory limit
// needs, and whose absence would stop a build installed without them.
#include "cli/chart_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

#include "core/error.h"
#include "core/text.h"
#include "io/output_file.h"

#ifdef PAGING_WITH_RSVG
#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>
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
    return lowerAscii(path.substr(dot + 1));
}

#ifdef PAGING_WITH_RSVG
cairo_status_t putCairoBytes(void *file, const unsigned char *data, unsigned int length)
{
    return std::fwrite(data, 1, length, static_cast<std::FILE *>(file)) == length ? CAIRO_STATUS_SUCCESS
                                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

// The functions of librsvg, cairo and glib that a chart is drawn with, found
// in the libraries loaded at run time.
struct Rsvg {
    decltype(&rsvg_handle_new_from_data) newFromData;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsicSize;
    decltype(&rsvg_handle_render_document) renderDocument;
    decltype(&g_object_unref) unref;
    decltype(&g_error_free) errorFree;
    decltype(&cairo_image_surface_create) imageSurface;
    decltype(&cairo_pdf_surface_create_for_stream) pdfSurface;
    decltype(&cairo_surface_write_to_png_stream) writePng;
    decltype(&cairo_surface_finish) finish;
    decltype(&cairo_surface_status) surfaceStatus;
    decltype(&cairo_surface_destroy) surfaceDestroy;
    decltype(&cairo_create) create;
    decltype(&cairo_scale) scale;
    decltype(&cairo_destroy) destroy;
    decltype(&cairo_status_to_string) statusText;
};

// The table, loaded once; fails with an input error naming what is missing.
const Rsvg &rsvg()
{
    static const Rsvg table = [] {
        // Never unloaded: glib's types must outlive every handle.
        void *library = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!library)
            inputError(std::string("PNG and PDF charts need librsvg (Debian package librsvg2-2): ") + dlerror());
        auto find = [&](auto &slot, const char *name) {
            void *symbol = dlsym(library, name);
            if (!symbol)
                inputError(std::string("PNG and PDF charts: librsvg has no ") + name);
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        };
        Rsvg t{};
        find(t.newFromData, "rsvg_handle_new_from_data");
        find(t.intrinsicSize, "rsvg_handle_get_intrinsic_size_in_pixels");
        find(t.renderDocument, "rsvg_handle_render_document");
        find(t.unref, "g_object_unref");
        find(t.errorFree, "g_error_free");
        find(t.imageSurface, "cairo_image_surface_create");
        find(t.pdfSurface, "cairo_pdf_surface_create_for_stream");
        find(t.writePng, "cairo_surface_write_to_png_stream");
        find(t.finish, "cairo_surface_finish");
        find(t.surfaceStatus, "cairo_surface_status");
        find(t.surfaceDestroy, "cairo_surface_destroy");
        find(t.create, "cairo_create");
        find(t.scale, "cairo_scale");
        find(t.destroy, "cairo_destroy");
        find(t.statusText, "cairo_status_to_string");
        return t;
    }();
    return table;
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
        static_cast<void>(std::fclose(memory));
        std::free(data);
        throw;
    }
    // The stream's buffer is whole only once it is closed.
    if (std::fclose(memory) != 0) {
        std::free(data);
        throw std::bad_alloc();
    }
    std::string svg(data, size);
    std::free(data);
    return svg;
}

// Renders svg into out as format (png or pdf). Fails with an input error
// naming path where librsvg or cairo cannot.
void renderSvg(const std::string &svg, ChartFormat format, std::FILE *out, const std::string &path)
{
    const Rsvg &r = rsvg();
    auto fail = [&](GError *error, const char *otherwise) {
        std::string why = error ? error->message : otherwise;
        if (error)
            r.errorFree(error);
        inputError("cannot draw " + printableName(path) + ": " + why);
    };
    GError *error = nullptr;
    std::unique_ptr<RsvgHandle, decltype(r.unref)> handle(
        r.newFromData(reinterpret_cast<const guint8 *>(svg.data()), svg.size(), &error), r.unref);
    if (!handle)
        fail(error, "librsvg cannot read the chart");
    gdouble width = 0, height = 0;
    if (!r.intrinsicSize(handle.get(), &width, &height))
        fail(nullptr, "the chart has no size");
    std::unique_ptr<cairo_surface_t, decltype(r.surfaceDestroy)> surface(nullptr, r.surfaceDestroy);
    double scale = 1;
    if (format == ChartFormat::png) {
        scale = PNG_SCALE;
        // cairo refuses a larger image only once it is drawn on, with a
        // warning of librsvg's own and no word of why.
        if (!(width * scale <= PNG_MAX_SIDE && height * scale <= PNG_MAX_SIDE))
            inputError("cannot draw " + printableName(path) + ": the chart would be " +
                       std::to_string(std::lround(width * scale)) + " by " +
                       std::to_string(std::lround(height * scale)) + " pixels, more than the " +
                       std::to_string(PNG_MAX_SIDE) + " a side that a PNG is drawn up to; name a .pdf or .svg file");
        surface.reset(
            r.imageSurface(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale), static_cast<int>(height * scale)));
    } else {
        surface.reset(r.pdfSurface(&putCairoBytes, out, width, height));
    }
    std::unique_ptr<cairo_t, decltype(r.destroy)> cr(r.create(surface.get()), r.destroy);
    r.scale(cr.get(), scale, scale);
    RsvgRectangle viewport{0, 0, width, height};
    if (!r.renderDocument(handle.get(), cr.get(), &viewport, &error))
        fail(error, "librsvg cannot draw the chart");
    cr.reset();
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (format == ChartFormat::png) {
        status = r.writePng(surface.get(), &putCairoBytes, out);
    } else {
        r.finish(surface.get());
        status = r.surfaceStatus(surface.get());
    }
    // A write error is the file's own, which writeWholeFile reports.
    if (status != CAIRO_STATUS_SUCCESS && status != CAIRO_STATUS_WRITE_ERROR)
        fail(nullptr, r.statusText(status));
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
    static const char *const images[] = {"jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff", "eps", "ps", "avif"};
    std::string ext = extensionOf(path);
    if (std::find(std::begin(images), std::end(images), ext) != std::end(images))
        usageError(option + " draws SVG, PNG or PDF by the file's extension (.svg, .png, .pdf), not ." + ext);
    if (ext != "png" && ext != "pdf")
        return ChartFormat::svg;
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
