// The Python module paging: the workbench's readers, experiment runner, step
// tables and trace report over the program's own libraries. Every setting
// goes to the options' checks the command line's go to (optionsOf), a
// number as its value, so that each is checked, and fails, with the
// program's message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/experiment.h"
#include "analysis/trace_report.h"
#include "cli/options.h"
#include "cli/run.h"
#include "core/error.h"
#include "core/text.h"
#include "core/trace.h"
#include "io/generators.h"
#include "module_limits.h"
#include "render/step_replay.h"

#ifndef PAGING_VERSION
#define PAGING_VERSION "0"
#endif

namespace py = pybind11;

namespace {

// Raises what a signal that came asks for (KeyboardInterrupt for Ctrl-C), if
// any. Holds the GIL.
void raiseSignals()
{
    if (PyErr_CheckSignals() != 0)
        throw py::error_already_set();
}

// Runs work with the GIL released (work touches no Python object), then
// raises what a signal that came meanwhile asks for, also in place of work's
// own failure, which may be the interrupted system call. Returns what work
// returns.
template <class Work> auto released(Work &&work) -> decltype(work())
{
    std::optional<decltype(work())> result;
    try {
        py::gil_scoped_release release;
        result.emplace(work());
    } catch (...) {
        raiseSignals();
        throw;
    }
    raiseSignals();
    return std::move(*result);
}

// Runs work(&stop) on a thread of its own, while this one waits with the
// GIL released and takes it back every SIGNAL_POLL to check for signals. A
// signal whose handler raises (KeyboardInterrupt for Ctrl-C) sets stop, to
// ask the work to end; once work has ended, stopped or not, what the
// handler raised is raised here in place of its result or failure. work
// touches no Python object and ends soon after stop is true. units
// is its size, about (references x passes over them): work of at most
// INLINE_WORK, which ends before a poll would come, runs here as released
// runs it, and so does work where no thread is to be had. Returns what
// work returns.
template <class Work>
auto stoppable(Work &&work, std::uint64_t units) -> decltype(work(std::declval<const std::atomic<bool> *>()))
{
    if (units <= INLINE_WORK)
        return released([&] { return work(nullptr); });
    std::atomic<bool> stop{false};
    std::optional<decltype(work(&stop))> result;
    std::exception_ptr failure;
    bool raised = false;
    {
        py::gil_scoped_release release;
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        auto run = [&] {
            try {
                result.emplace(work(&stop));
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> hold(lock);
            done = true;
            finished.notify_one();
        };
        std::thread worker;
        try {
            worker = std::thread(run);
        } catch (const std::system_error &) {
            run();
        }
        std::unique_lock<std::mutex> hold(lock);
        while (!finished.wait_for(hold, SIGNAL_POLL, [&] { return done; }) && !raised) {
            hold.unlock();
            {
                py::gil_scoped_acquire gil;
                raised = PyErr_CheckSignals() != 0; // the error stays set, for this thread, until raised
            }
            if (raised)
                stop = true;
            hold.lock();
        }
        finished.wait(hold, [&] { return done; });
        hold.unlock();
        if (worker.joinable())
            worker.join();
    }
    if (raised)
        throw py::error_already_set();
    raiseSignals();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

std::string typeName(py::handle value)
{
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// The UTF-8 bytes of a str; a str that has none (a lone surrogate) raises
// UnicodeEncodeError.
std::string textOf(py::handle str)
{
    auto bytes = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(str.ptr()));
    if (!bytes)
        throw py::error_already_set();
    return bytes.cast<std::string>();
}

// text, a str setting given to option (its flag), as it is. ValueError for
// a null byte, which no command line can hold, and for an empty text, as
// the command line fails for them.
std::string settingText(std::string text, const std::string &option)
{
    if (text.find('\0') != std::string::npos)
        throw py::value_error("embedded null byte in " + option);
    if (text.empty())
        emptyArgument(option);
    return text;
}

// A str given to the setting named name (its flag without "--"), as settingText.
std::string strOf(py::handle str, const char *name)
{
    return settingText(textOf(str), std::string("--") + name);
}

enum class Kind { text, whole, real };

// What value is as a setting named name (its flag without "--"): a str,
// an integer or a real. A bool, whose meaning as a number would be a guess,
// is a TypeError, as is anything else.
Kind kindOf(py::handle value, const char *name)
{
    if (PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " takes a number or a str, not a bool");
    if (py::isinstance<py::str>(value))
        return Kind::text;
    py::module_ numbers = py::module_::import("numbers");
    if (py::isinstance(value, numbers.attr("Integral")))
        return Kind::whole;
    if (py::isinstance(value, numbers.attr("Real")))
        return Kind::real;
    throw py::type_error(std::string(name) + " takes a number or a str, not " + typeName(value));
}

// An integer (any numbers.Integral) as a Python int.
py::int_ intOf(py::handle value)
{
    auto whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!whole)
        throw py::error_already_set();
    return whole;
}

// A real (any numbers.Real) as Python writes it: the shortest text that
// reads back the same.
std::string reprOf(py::handle value)
{
    return py::repr(py::float_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
}

// A setting that is text by nature (a name, a column spec) as the command
// line takes it: a str as it is, an integer in decimal, a real as reprOf.
std::string optionText(py::handle value, const char *name)
{
    switch (kindOf(value, name)) {
    case Kind::text:
        return strOf(value, name);
    case Kind::whole:
        return py::str(intOf(value)).cast<std::string>();
    case Kind::real:
        break;
    }
    return reprOf(value);
}

// A whole-number setting: an integer as its value (none past 64 bits or
// below 0), a str as the command line reads one, a real as no whole number.
GivenWhole wholeOf(py::handle value, const char *name)
{
    switch (kindOf(value, name)) {
    case Kind::text:
        return givenWhole(strOf(value, name));
    case Kind::whole: {
        py::int_ whole = intOf(value);
        std::string written = py::str(whole).cast<std::string>();
        const unsigned long long v = PyLong_AsUnsignedLongLong(whole.ptr());
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear(); // negative, or past 64 bits: OverflowError
            return {std::nullopt, std::move(written)};
        }
        return {static_cast<std::uint64_t>(v), std::move(written)};
    }
    case Kind::real:
        break;
    }
    return {std::nullopt, reprOf(value)};
}

// A real setting: a real or an integer as its value (none past a double's
// range), a str as the command line reads one.
GivenReal realOf(py::handle value, const char *name)
{
    switch (kindOf(value, name)) {
    case Kind::text:
        return givenReal(strOf(value, name));
    case Kind::whole: {
        py::int_ whole = intOf(value);
        std::string written = py::str(whole).cast<std::string>();
        const double v = PyLong_AsDouble(whole.ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear(); // past a double's range: OverflowError
            return {std::nullopt, std::move(written)};
        }
        return givenReal(v, std::move(written));
    }
    case Kind::real:
        break;
    }
    return givenReal(py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>(), reprOf(value));
}

// Policies as -p takes them: a str, or a list of policies, each a str.
std::string policyText(py::handle policies)
{
    if (py::isinstance<py::str>(policies))
        return strOf(policies, "policy");
    if (!py::isinstance<py::iterable>(policies))
        throw py::type_error("policies must be a str such as \"lru,arc\" or a list of str, not " + typeName(policies));
    std::string text;
    for (py::handle item : policies) {
        if (!py::isinstance<py::str>(item))
            throw py::type_error("each policy must be a str such as \"aging(bits=4)\", not " + typeName(item));
        if (!text.empty())
            text += ',';
        text += textOf(item);
    }
    return settingText(text, "--policy");
}

// Frame counts into s as -f takes them: a str as its list ("1-64",
// "1000-100000:1000"), an integer, or a list of integers. A list is read
// no further than one count past MAX_FRAME_COUNTS, which fails as any
// longer list would, so that an endless iterator ends. Returns the counts
// as written, for messages.
std::string setFrames(Settings &s, py::handle frames)
{
    if (py::isinstance<py::str>(frames) || !py::isinstance<py::iterable>(frames)) {
        if (kindOf(frames, "frames") == Kind::text)
            s.frames = strOf(frames, "frames");
        else
            s.frameCounts = std::vector<GivenWhole>{wholeOf(frames, "frames")};
        return s.frames ? *s.frames : writtenList(*s.frameCounts);
    }
    py::module_ numbers = py::module_::import("numbers");
    std::vector<GivenWhole> counts;
    for (py::handle item : frames) {
        if (PyBool_Check(item.ptr()) || !py::isinstance(item, numbers.attr("Integral")))
            throw py::type_error("each frame count must be an integer, not " + typeName(item));
        counts.push_back(wholeOf(item, "frames"));
        if (counts.size() > MAX_FRAME_COUNTS)
            break;
    }
    if (counts.empty())
        emptyArgument("--frames");
    s.frameCounts = std::move(counts);
    return writtenList(*s.frameCounts);
}

// The values of a 1-D, contiguous numpy array of any integer dtype, in
// either byte order; array keeps the buffer alive.
struct PageArray {
    py::array array;
    const unsigned char *data = nullptr;
    std::size_t n = 0;
    std::size_t itemsize = 0; // 1, 2, 4 or 8
    bool isSigned = false;
    bool swapped = false; // not in the machine's byte order
};

// obj as a numpy array (numpy.asarray of it, unless it is one), checked to
// be 1-D and contiguous; what names it in messages, and kinds says what else
// than an array it may be.
py::array arrayOf(py::handle obj, const std::string &what, const char *kinds = "an array")
{
    const bool isArray = py::isinstance<py::array>(obj);
    py::array a = isArray ? py::reinterpret_borrow<py::array>(obj)
                          : py::module_::import("numpy").attr("asarray")(obj).cast<py::array>();
    if (!isArray && a.ndim() == 0)
        throw py::type_error(what + " must be " + kinds + ", not " + typeName(obj));
    if (a.ndim() != 1)
        throw py::type_error(what + " must be a 1-D array, not " + std::to_string(a.ndim()) + "-D");
    if ((a.flags() & py::array::c_style) == 0)
        throw py::type_error(what + " must be a contiguous array: numpy.ascontiguousarray(" + what + ") gives one");
    return a;
}

// Fails as a trace past MAX_REFERENCES does when obj has a length (an array's
// first dimension) above it: before numpy converts or anything reads a page.
void checkLength(py::handle obj)
{
    const Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) {
        PyErr_Clear(); // no length: numpy.asarray says what obj is
        return;
    }
    if (static_cast<std::uint64_t>(n) > MAX_REFERENCES)
        traceTooLong();
}

PageArray pageArrayOf(py::handle obj, const std::string &what, const char *kinds)
{
    checkLength(obj);
    PageArray p;
    p.array = arrayOf(obj, what, kinds);
    py::dtype dt = p.array.dtype();
    if (dt.kind() != 'i' && dt.kind() != 'u')
        throw py::type_error(what + " must be an array of integers (page numbers), not of " +
                             py::str(dt).cast<std::string>());
    p.data = static_cast<const unsigned char *>(p.array.data());
    p.n = static_cast<std::size_t>(p.array.size());
    p.itemsize = static_cast<std::size_t>(dt.itemsize());
    p.isSigned = dt.kind() == 'i';
    const char order = dt.byteorder();
    p.swapped = order == (std::endian::native == std::endian::little ? '>' : '<');
    if (p.itemsize != 1 && p.itemsize != 2 && p.itemsize != 4 && p.itemsize != 8)
        throw py::type_error(what + " has integers of " + std::to_string(p.itemsize) +
                             " bytes: 1, 2, 4 or 8 are taken");
    return p;
}

template <class T> T swapBytes(T v)
{
    using U = std::make_unsigned_t<T>;
    std::uint64_t u = static_cast<U>(v);
    std::uint64_t r = 0;
    for (std::size_t k = 0; k < sizeof(T); k++) {
        r = (r << 8) | (u & 0xFFu);
        u >>= 8;
    }
    return static_cast<T>(static_cast<U>(r));
}

// Appends the array's values, elements of type T, to b a batch at a time.
// Fails with a usage error at a negative value; throws WorkStopped before a
// batch once stop is true.
template <class T>
void appendArray(TraceBuilder &b, const PageArray &a, const std::string &what, const std::atomic<bool> *stop)
{
    std::vector<std::uint64_t> batch(std::min(a.n, ARRAY_BATCH));
    for (std::size_t at = 0; at < a.n; at += batch.size()) {
        stopIfAsked(stop);
        const std::size_t m = std::min(batch.size(), a.n - at);
        for (std::size_t j = 0; j < m; j++) {
            T v;
            std::memcpy(&v, a.data + (at + j) * sizeof(T), sizeof(T));
            if (a.swapped)
                v = swapBytes(v);
            if constexpr (std::is_signed_v<T>)
                if (v < 0)
                    usageError(what + "[" + std::to_string(at + j) + "] is " + std::to_string(v) +
                               ": a page number is at least 0");
            batch[j] = static_cast<std::make_unsigned_t<T>>(v);
        }
        appendPages(b, batch.data(), m);
    }
}

// The trace of the array's pages, remapped to dense ids as the text reader
// remaps them; writes, when given, holds a flag per page (nonzero: a
// write). Touches no Python object. Fails with ValueError on a negative
// page and on an empty array; throws WorkStopped soon after stop is true.
Trace traceOfArray(const PageArray &a, const unsigned char *writes, const std::string &what,
                   const std::atomic<bool> *stop)
{
    TraceBuilder b;
    switch (a.itemsize * 2 + (a.isSigned ? 1 : 0)) {
    case 2:
        appendArray<std::uint8_t>(b, a, what, stop);
        break;
    case 3:
        appendArray<std::int8_t>(b, a, what, stop);
        break;
    case 4:
        appendArray<std::uint16_t>(b, a, what, stop);
        break;
    case 5:
        appendArray<std::int16_t>(b, a, what, stop);
        break;
    case 8:
        appendArray<std::uint32_t>(b, a, what, stop);
        break;
    case 9:
        appendArray<std::int32_t>(b, a, what, stop);
        break;
    case 16:
        appendArray<std::uint64_t>(b, a, what, stop);
        break;
    default:
        appendArray<std::int64_t>(b, a, what, stop);
        break;
    }
    if (writes)
        for (std::size_t i = 0; i < a.n; i++)
            if (writes[i] != 0)
                markWrite(b.trace, i);
    return finishTrace(b, what);
}

// The trace a function runs on: a Trace's own, or one built into built
// from an array of pages. The reference stays valid while refs and built
// live.
const Trace &traceArg(py::handle refs, std::optional<Trace> &built)
{
    if (py::isinstance<Trace>(refs))
        return refs.cast<const Trace &>();
    PageArray pages = pageArrayOf(refs, "refs", "a Trace or an array of page numbers");
    built =
        stoppable([&](const std::atomic<bool> *stop) { return traceOfArray(pages, nullptr, "refs", stop); }, pages.n);
    return *built;
}

// Raises the OSError (FileNotFoundError, PermissionError, IsADirectoryError)
// that opening path for reading would fail with, if any.
void checkReadable(const std::string &path)
{
    struct stat st {};
    int err = 0;
    if (stat(path.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && access(path.c_str(), R_OK) != 0))
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    if (err == 0)
        return;
    errno = err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// The trace of the options' source (a file or a generator), with writes
// drawn where they ask for them, read with the GIL released.
Trace loadReleased(const Options &o)
{
    return released([&] {
        std::optional<std::uint64_t> seedUsed;
        Trace trace = loadTrace(o, &seedUsed, BuildHooks{});
        if (o.writeFraction)
            drawWrites(trace, *o.writeFraction, o.seed);
        return trace;
    });
}

Trace readTrace(const py::object &source, const std::string &format, const py::object &writes, bool addresses,
                const py::object &pageSize, bool noInstructions, const py::object &columns, const py::object &delimiter,
                const py::object &header, const py::object &keys, const py::object &seed)
{
    const bool isPath =
        py::isinstance<py::str>(source) || py::isinstance<py::bytes>(source) || py::hasattr(source, "__fspath__");
    if (!isPath) {
        if (format != "text" || addresses || !pageSize.is_none() || noInstructions || !columns.is_none() ||
            !delimiter.is_none() || !header.is_none() || !keys.is_none() || !seed.is_none())
            throw py::value_error("format and the reading options apply to trace files: an array holds page numbers");
        PageArray pages = pageArrayOf(source, "source", "a path or an array of page numbers");
        std::optional<py::array> flags;
        if (!writes.is_none()) {
            flags = arrayOf(writes, "writes");
            if (flags->dtype().kind() != 'b')
                throw py::type_error("writes must be an array of bool, not of " +
                                     py::str(flags->dtype()).cast<std::string>());
            if (static_cast<std::size_t>(flags->size()) != pages.n)
                throw py::value_error("writes has " + std::to_string(flags->size()) + " flags for " +
                                      std::to_string(pages.n) + " pages");
        }
        const auto *w = flags ? static_cast<const unsigned char *>(flags->data()) : nullptr;
        return stoppable([&](const std::atomic<bool> *stop) { return traceOfArray(pages, w, "source", stop); },
                         pages.n);
    }
    py::bytes encoded = py::module_::import("os").attr("fsencode")(source);
    std::string path = encoded.cast<std::string>();
    if (path.empty())
        throw py::value_error("the trace path is empty");
    Settings s;
    s.tracePath = settingText(path, "--trace");
    s.format = settingText(format, "--format");
    if (!writes.is_none())
        s.writes = realOf(writes, "writes");
    s.addresses = addresses;
    if (!pageSize.is_none())
        s.pageSize = wholeOf(pageSize, "page-size");
    s.noInstructions = noInstructions;
    const std::tuple<const char *, std::optional<std::string> *, const py::object *> texts[] = {
        {"columns", &s.columns, &columns},
        {"delimiter", &s.delimiter, &delimiter},
        {"header", &s.header, &header},
        {"keys", &s.keys, &keys}};
    for (const auto &[name, setting, value] : texts)
        if (!value->is_none())
            *setting = optionText(*value, name);
    if (!seed.is_none())
        s.seed = wholeOf(seed, "seed");
    s.quiet = true;
    Options o = optionsOf(s);
    if (path != "-")
        checkReadable(path);
    return loadReleased(o);
}

Trace generate(const std::string &spec, const py::object &writes, const py::object &seed)
{
    Settings s;
    s.generateSpec = settingText(spec, "--generate");
    if (!writes.is_none())
        s.writes = realOf(writes, "writes");
    if (!seed.is_none())
        s.seed = wholeOf(seed, "seed");
    s.quiet = true;
    return loadReleased(optionsOf(s));
}

// The options of a run over a trace the caller brings: the policies,
// frame counts and settings as -p, -f and the rest take them. framesWritten,
// if given, is set to the frame counts as written, for messages.
Options runOptionsOf(const std::string &policies, py::handle frames, py::handle warmup, py::handle sample,
                     py::handle sampleSize, py::handle seed, bool steps, std::string *framesWritten = nullptr)
{
    Settings s;
    s.ownTrace = true;
    s.quiet = true;
    s.policies = policies;
    std::string written = setFrames(s, frames);
    if (framesWritten)
        *framesWritten = std::move(written);
    if (!warmup.is_none()) {
        if (kindOf(warmup, "warmup") == Kind::text)
            setWarmupText(s, strOf(warmup, "warmup"));
        else
            s.warmup = wholeOf(warmup, "warmup");
    }
    if (!sample.is_none())
        s.sample = realOf(sample, "sample");
    if (!sampleSize.is_none())
        s.sampleSize = wholeOf(sampleSize, "sample-size");
    if (!seed.is_none())
        s.seed = wholeOf(seed, "seed");
    if (steps)
        s.steps = "table";
    return optionsOf(s);
}

// The experiment of the options over the trace, which a signal stops
// (stoppable): its size a pass over the trace for each policy at each
// frame count.
Summary runStoppable(const Trace &trace, const Options &o, bool steps)
{
    const std::uint64_t runs = o.policies.size() * o.frames.size();
    const std::uint64_t n = trace.refs.size();
    return stoppable(
        [&](const std::atomic<bool> *stop) {
            Experiment e{o.policies, o.frames, steps, nullptr, std::nullopt, {}};
            e.stop = stop;
            e.warmup = warmupOf(o, n);
            e.sampleRate = o.sampleRate;
            e.sampleSize = o.sampleSize;
            return runExperiment(trace, e);
        },
        runs > UINT64_MAX / std::max<std::uint64_t>(n, 1) ? UINT64_MAX : runs * n);
}

constexpr std::int64_t MISSING = -1; // in a column of counts (all at least 0): no value

// A column of counts: int64 where none is missing, else float64 with NaN
// where one is, as pandas reads the csv's empty fields.
py::array countColumn(const std::vector<std::int64_t> &v)
{
    const auto n = static_cast<py::ssize_t>(v.size());
    if (std::find(v.begin(), v.end(), MISSING) == v.end())
        return py::array_t<std::int64_t>(n, v.data());
    py::array_t<double> a(n);
    double *out = a.mutable_data();
    for (std::size_t i = 0; i < v.size(); i++)
        out[i] = v[i] == MISSING ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(v[i]);
    return a;
}

py::array realColumn(const std::vector<double> &v)
{
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

std::int64_t count(std::uint64_t v)
{
    return static_cast<std::int64_t>(v);
}

// The rows of the csv results, as columns.
py::dict resultsOf(const Summary &s)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::list policy;
    std::vector<std::int64_t> frames, references, faults, writebacks, peak, counted;
    std::vector<double> rate, mean, sampleRate;
    auto row = [&](const PolicyChoice &c, std::int64_t f, const Counts &n, bool sampled) {
        policy.append(c.label);
        frames.push_back(f);
        references.push_back(count(s.references));
        faults.push_back(count(n.faults));
        rate.push_back(rateOf(s, n.faults));
        writebacks.push_back(sampled ? MISSING : count(n.writebacks));
        mean.push_back(c.def->variable ? n.meanResident : nan);
        peak.push_back(c.def->variable ? count(n.peakResident) : MISSING);
        counted.push_back(count(countedOf(s)));
        sampleRate.push_back(s.sampleRate && !c.def->variable ? *s.sampleRate : nan);
    };
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        if (s.policies[p].def->variable) {
            row(s.policies[p], MISSING, s.variable[p], false);
            continue;
        }
        for (std::size_t f = 0; f < s.frames.size(); f++)
            row(s.policies[p], count(s.frames[f]), Counts{s.faults[p][f], s.writebacks[p][f], 0, 0},
                s.sampleRate.has_value());
    }
    py::dict d;
    d["policy"] = py::module_::import("numpy").attr("array")(policy, "str");
    d["frames"] = countColumn(frames);
    d["references"] = countColumn(references);
    d["faults"] = countColumn(faults);
    d["fault_rate"] = realColumn(rate);
    d["writebacks"] = countColumn(writebacks);
    d["mean_resident"] = realColumn(mean);
    d["peak_resident"] = countColumn(peak);
    d["counted"] = countColumn(counted);
    d["sample_rate"] = realColumn(sampleRate);
    return d;
}

py::dict simulate(const py::object &refs, const py::object &policies, const py::object &frames,
                  const py::object &warmup, const py::object &sample, const py::object &sampleSize,
                  const py::object &seed)
{
    Options o = runOptionsOf(policyText(policies), frames, warmup, sample, sampleSize, seed, false);
    std::optional<Trace> built;
    const Trace &trace = traceArg(refs, built);
    return resultsOf(runStoppable(trace, o, false));
}

// The one policy that a function of one policy was given.
const PolicyChoice &onePolicy(const Options &o, const std::string &policy, const char *function)
{
    if (o.policies.size() != 1)
        throw py::value_error(std::string(function) + "() takes one policy: " + quoteBytes(policy) + " gives " +
                              std::to_string(o.policies.size()));
    return o.policies[0];
}

py::dict curve(const py::object &refs, const py::object &policy, const py::object &frames, const py::object &warmup,
               const py::object &sample, const py::object &sampleSize, const py::object &seed)
{
    const std::string policyList = policyText(policy);
    Options o = runOptionsOf(policyList, frames, warmup, sample, sampleSize, seed, false);
    const PolicyChoice &c = onePolicy(o, policyList, "curve");
    if (c.def->variable)
        throw py::value_error(c.label + " sizes its resident set itself and ignores the frame count: simulate() gives "
                                        "its faults and resident set");
    std::optional<Trace> built;
    const Trace &trace = traceArg(refs, built);
    Summary s = runStoppable(trace, o, false);
    std::vector<std::int64_t> counts, faults, writebacks;
    std::vector<double> rate;
    for (std::size_t f = 0; f < s.frames.size(); f++) {
        counts.push_back(count(s.frames[f]));
        faults.push_back(count(s.faults[0][f]));
        writebacks.push_back(s.sampleRate ? MISSING : count(s.writebacks[0][f]));
        rate.push_back(rateOf(s, s.faults[0][f]));
    }
    py::dict d;
    d["frames"] = countColumn(counts);
    d["faults"] = countColumn(faults);
    d["fault_rate"] = realColumn(rate);
    d["writebacks"] = countColumn(writebacks);
    return d;
}

// Page id as the step tables give it: its number, or for a trace of string
// keys its name (render/step_replay.h: bytes outside printable ASCII as \xNN).
py::object pageObject(const Trace &trace, std::uint32_t id)
{
    if (trace.keys.empty())
        return py::int_(trace.pages[id]);
    return py::str(pageName(trace, id));
}

py::list steps(const py::object &refs, const py::object &policy, const py::object &frames, const py::object &seed)
{
    const std::string policyList = policyText(policy);
    std::string frameList;
    Options o = runOptionsOf(policyList, frames, py::none(), py::none(), py::none(), seed, true, &frameList);
    const PolicyChoice &c = onePolicy(o, policyList, "steps");
    if (o.frames.size() != 1)
        throw py::value_error("steps() takes one frame count: " + quoteBytes(frameList) + " gives " +
                              std::to_string(o.frames.size()));
    std::optional<Trace> built;
    const Trace &trace = traceArg(refs, built);
    const std::uint64_t width = c.def->variable ? trace.pages.size() : o.frames[0];
    const std::uint64_t n = trace.refs.size();
    if (n > MAX_STEP_CELLS / std::max<std::uint64_t>(width, 1))
        throw py::value_error("steps() builds at most " + std::to_string(MAX_STEP_CELLS) +
                              " cells (steps x frames), not " + std::to_string(n) + " x " + std::to_string(width) +
                              ": pass a shorter string");
    Summary s = runStoppable(trace, o, true);
    const StepTable &t = s.steps.at(0);
    const PolicyDef &def = *c.def;
    py::list rows;
    ShownField fields[MAX_SHOWN_FIELDS];
    replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
        raiseSignals(); // the rows are built holding the GIL: Ctrl-C ends the table at the next
        py::dict row;
        row["step"] = i + 1;
        row["page"] = pageObject(trace, id);
        row["access"] = writesAt(trace, i) ? "w" : "r";
        row["hit"] = r.hit;
        row["victim"] = r.victim == NO_ID ? py::object(py::none()) : pageObject(trace, r.victim);
        row["writeback"] = r.writeback;
        if (def.variable) {
            py::list gone;
            ReleasedRange range = releasedAt(t.result, i);
            for (std::uint32_t k = range.from; k < range.to; k++) {
                py::dict page;
                page["page"] = pageObject(trace, t.result.released[k]);
                page["writeback"] = static_cast<bool>(t.result.releasedDirty[k]);
                gone.append(page);
            }
            row["released"] = gone;
        }
        ReleasedRange cleaned = cleanedAt(t.result, i);
        if (cleaned.to > cleaned.from) {
            py::list pages;
            for (std::uint32_t k = cleaned.from; k < cleaned.to; k++)
                pages.append(pageObject(trace, t.result.cleaned[k]));
            row["cleaned"] = pages;
        }
        py::list held, dirty, bits;
        for (std::uint64_t f = 0; f < width; f++) {
            const bool empty = replay.at(f) == NO_ID;
            held.append(empty ? py::object(py::none()) : pageObject(trace, replay.at(f)));
            dirty.append(empty ? py::object(py::none()) : py::bool_(replay.dirtyAt(f)));
            if (def.shows == SHOWS_NOTHING)
                continue;
            std::size_t shown = shownFields(replay, def.shows, f, fields);
            if (shown == 0) {
                bits.append(py::none());
                continue;
            }
            py::dict cell;
            for (std::size_t k = 0; k < shown; k++)
                cell[fields[k].name] =
                    fields[k].bit ? py::object(py::bool_(fields[k].value != 0)) : py::object(py::int_(fields[k].value));
            bits.append(cell);
        }
        row["frames"] = held;
        row["dirty"] = dirty;
        if (def.shows != SHOWS_NOTHING)
            row["bits"] = bits;
        rows.append(row);
    });
    return rows;
}

double ratio(std::uint64_t part, std::uint64_t whole)
{
    return static_cast<double>(part) / static_cast<double>(whole);
}

// The trace report as `--analyze -o json` gives it, the working set's
// series as a numpy array.
py::dict reportOf(const TraceReport &r)
{
    py::dict d;
    d["references"] = r.references;
    d["distinct_pages"] = r.distinct;
    d["reads"] = r.reads;
    d["writes"] = r.writes;
    d["pages_referenced_once"] = r.once;
    py::list popularity;
    for (const TopShare &t : r.top) {
        py::dict top;
        top["top"] = t.label;
        top["pages"] = t.pages;
        top["references"] = t.references;
        top["share"] = t.share;
        popularity.append(top);
    }
    d["popularity"] = popularity;
    if (r.zipf) {
        py::dict zipf;
        zipf["exponent"] = r.zipf->exponent;
        zipf["r_squared"] = r.zipf->rSquared;
        zipf["ranks"] = r.zipf->ranks;
        d["zipf"] = zipf;
    } else {
        d["zipf"] = py::none();
    }
    py::list buckets;
    for (const DistanceBucket &b : r.buckets) {
        py::dict bucket;
        bucket["from"] = b.from;
        bucket["to"] = b.to;
        bucket["references"] = b.references;
        buckets.append(bucket);
    }
    py::dict distance;
    distance["buckets"] = buckets;
    distance["first_references"] = r.firstReferences;
    d["stack_distance"] = distance;
    py::list lru;
    for (const LruPoint &p : r.lru) {
        py::dict point;
        point["frames"] = p.frames;
        point["faults"] = p.faults;
        point["miss_ratio"] = ratio(p.faults, r.references);
        lru.append(point);
    }
    d["lru"] = lru;
    py::dict ws;
    ws["window"] = r.window;
    ws["window_references"] = r.windowRefs;
    ws["left_out"] = r.leftOut;
    ws["min"] = r.windowMin;
    ws["mean"] = r.windowMean;
    ws["max"] = r.windowMax;
    ws["series"] =
        py::array_t<std::uint32_t>(static_cast<py::ssize_t>(r.windowDistinct.size()), r.windowDistinct.data());
    d["working_set"] = ws;
    return d;
}

py::dict analyze(const py::object &refs, const py::object &frames, const py::object &window)
{
    Settings s;
    s.ownTrace = true;
    s.quiet = true;
    s.analyze = true;
    if (!frames.is_none())
        setFrames(s, frames);
    if (!window.is_none())
        s.window = wholeOf(window, "window");
    Options o = optionsOf(s);
    std::optional<Trace> built;
    const Trace &trace = traceArg(refs, built);
    return reportOf(released([&] { return analyzeTrace(trace, ReportParams{o.frames, o.window}); }));
}

std::uint64_t writesOf(const Trace &t)
{
    std::uint64_t n = 0;
    for (std::uint64_t word : t.writes)
        n += static_cast<std::uint64_t>(std::popcount(word));
    return n;
}

// A read-only numpy view of n elements at data, kept alive by owner.
template <class T> py::array viewOf(const T *data, std::size_t n, py::handle owner)
{
    py::array_t<T> a(static_cast<py::ssize_t>(n), data, owner);
    a.attr("setflags")(py::arg("write") = false);
    return a;
}

py::array refsView(const py::object &self)
{
    const auto &t = self.cast<const Trace &>();
    return viewOf(t.refs.data(), t.refs.size(), self);
}

py::array pagesView(const py::object &self)
{
    const auto &t = self.cast<const Trace &>();
    return viewOf(t.pages.data(), t.pages.size(), self);
}

py::array writeFlags(const Trace &t)
{
    py::array_t<bool> a(static_cast<py::ssize_t>(t.refs.size()));
    bool *out = a.mutable_data();
    for (std::size_t i = 0; i < t.refs.size(); i++)
        out[i] = hasWrites(t) && isWrite(t.writes.data(), i);
    return a;
}

py::object keysOf(const Trace &t)
{
    if (t.keys.empty())
        return py::none();
    py::list keys;
    for (const std::string &k : t.keys)
        keys.append(py::bytes(k));
    return keys;
}

std::string traceRepr(const Trace &t)
{
    return "<paging.Trace: " + std::to_string(t.refs.size()) + " references, " + std::to_string(t.pages.size()) +
           " distinct pages, " + std::to_string(writesOf(t)) + " writes>";
}

const char *MODULE_DOC = R"doc(Page replacement over traces of page references.

The paging program's trace readers, policies, step tables and trace report,
as Python functions over the same C++ core:

    import paging
    trace = paging.read_trace("trace.txt")
    rows = paging.simulate(trace, "fifo,lru,arc", "1-64")  # pandas.DataFrame(rows)
    c = paging.curve(trace, "lru", "1000-100000:1000")     # c["frames"], c["fault_rate"]

A trace is a Trace (from read_trace or generate) or a numpy array of page
numbers, which each call remaps to dense ids as read_trace does: pass a
Trace to run several functions over one string. Settings are those of the
paging command line, each a str as written there, or a number; they are
checked by the functions that check the command line's.

Errors: a bad setting (the command line's usage errors) and input that is
malformed or too large (its input errors) raise ValueError with the
program's message; a trace file that cannot be opened raises OSError
(FileNotFoundError, PermissionError, IsADirectoryError); an argument of the
wrong kind, TypeError; running out of memory, MemoryError.

The GIL is released while a trace is read or built and while a simulation
or analysis runs, so that other Python threads go on meanwhile. Ctrl-C
raises KeyboardInterrupt: within a fraction of a second while a trace is
built from an array and while simulate, curve or steps runs (the run
stops and lets go of what it held), once the work at hand ends while a
file is read or analyze runs.)doc";

const char *TRACE_DOC = R"doc(A reference string: its pages remapped to dense ids 0 .. distinct-1 in
order of first reference. Made by read_trace and generate; read-only.

len(trace)   the number of references
refs         numpy uint32 array: the dense id of each reference (a read-only
             view of the trace's own memory, whose base is the Trace)
pages        numpy uint64 array: pages[id] is the page number id stands for
             (for a trace of string keys, id itself), a read-only view
distinct     the number of distinct pages
writes       the number of references that write
write_flags  numpy bool array, a new one: whether each reference writes
keys         for a trace of string keys, keys[id] (bytes); else None)doc";

const char *READ_TRACE_DOC = R"doc(Reads a trace: a file in any format the paging program reads, or a
numpy array of page numbers.

source: a path (str, bytes or os.PathLike; "-" is standard input; a name
    ending in .zst is read as a zstd stream), or a 1-D contiguous array of
    any integer dtype (in either byte order), whose values are read in place,
    without a copy, and remapped to dense ids as the text reader remaps
    them. A float, bool, 2-D or strided array is a TypeError; a negative page
    a ValueError.
format: "text", "oracle", "rw", "lackey", "csv" or "msr" (--format).
writes: for an array, a bool array of the same length, True where the
    reference writes; for a file, the fraction of references to make writes,
    drawn with seed (--writes: generated and oracle traces).
The other settings are the command line's options of the same name
(--addresses, --page-size, --no-instructions, --columns, --delimiter,
--header, --keys, --seed) and apply to files only. Returns a Trace.)doc";

const char *GENERATE_DOC = R"doc(A generated workload, as -g makes it: "lab[:SEED]",
"uniform:N:PAGES[:SEED]" or "zipf:N:PAGES:ALPHA[:SEED]". writes: the
fraction of references to make writes, drawn with seed (--writes, --seed).
Returns a Trace.)doc";

const char *SIMULATE_DOC = R"doc(Runs policies over a trace at each frame count, as `paging -o csv` does.

refs: a Trace, or an array of page numbers (see read_trace).
policies: "lru,arc", "all", or a list of str such as ["aging(bits=4)", "arc"];
    a parameter written as a range sweeps it: "ws(tau=1-50)" (-p).
frames: an int, a list of ints, or a str such as "1-64" or "1000-100000:1000" (-f).
warmup: the first N references, or "P%" of them, warm the policies up
    uncounted (--warmup). sample, sample_size: estimate the curves from a
    sample of the pages (--sample, --sample-size). seed: of the policies
    that draw, unless they give their own (--seed).

Returns a dict of numpy arrays, a row per policy and frame count (one row
for ws and pff, which ignore the frame count), ready for pandas.DataFrame:
the csv results' columns policy, frames, references, faults, fault_rate,
writebacks, mean_resident, peak_resident, counted, sample_rate. A column
of counts is int64 where no row leaves it empty, else float64 with NaN in
the empty fields (frames of ws and pff; writebacks of a sampled run).)doc";

const char *CURVE_DOC = R"doc(One policy's faults at each frame count: the fault curve.

refs, frames and the settings as for simulate; policy: one policy, such as
"lru" or "aging(bits=4)" (not ws or pff, which size their resident set
themselves). Returns a dict of numpy arrays frames, faults, fault_rate and
writebacks (float64 NaN for a sampled run, which estimates none).)doc";

const char *STEPS_DOC = R"doc(The step table of one policy at one frame count, as `paging -o json --steps`.

Returns a list with a dict per reference: step (from 1), page, access ("r"
or "w"), hit (bool), victim (the page evicted, or None), writeback (the
victim was dirty), frames (the page in each frame after the step, None for
an empty one), dirty (per frame: the page is modified), and where the
policy has them bits (per frame: its reference bit, modified bit, counter,
last use or uses), released (ws and pff: the pages let go, each with its
writeback) and cleaned (wsclock: pages written back and kept). Pages are
numbers, or for a trace of string keys their names. A table is for reading:
it holds at most 2^24 frame cells (steps x frames).)doc";

const char *ANALYZE_DOC = R"doc(What is in a trace, without a policy, as `paging --analyze -o json`.

frames: the frame counts at which to give LRU's exact miss ratio (default:
the powers of ten below the distinct count, and that count) (-f). window:
references of a working-set window, default 10000 (--window). Returns a
dict: references, distinct_pages, reads, writes, pages_referenced_once,
popularity, zipf, stack_distance, lru, working_set (its series a numpy
array).)doc";

} // namespace

PYBIND11_MODULE(paging, m)
{
    // pybind11 looks numpy's C API up once, in a function-local static
    // whose initialiser imports numpy, which lets go of the GIL: a second
    // thread that took the GIL then would wait for that static while holding
    // it, for ever. Looked up here, under the import's own lock, it is there
    // before any thread asks.
    py::detail::npy_api::get();
    m.doc() = MODULE_DOC;
    m.attr("__version__") = PAGING_VERSION;
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(std::move(p));
        } catch (const PagingError &e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    py::class_<Trace>(m, "Trace", TRACE_DOC)
        .def("__len__", [](const Trace &t) { return t.refs.size(); })
        .def_property_readonly("refs", &refsView,
                               "numpy uint32 array: the dense id of each reference (a read-only view)")
        .def_property_readonly("pages", &pagesView, "numpy uint64 array: the page number of each id (a read-only view)")
        .def_property_readonly(
            "distinct", [](const Trace &t) { return t.pages.size(); }, "the number of distinct pages")
        .def_property_readonly("writes", &writesOf, "the number of references that write")
        .def_property_readonly("write_flags", &writeFlags, "numpy bool array, a new one: whether each reference writes")
        .def_property_readonly("keys", &keysOf, "for a trace of string keys, keys[id] (bytes); else None")
        .def("__repr__", &traceRepr);

    m.def("read_trace", &readTrace, READ_TRACE_DOC, py::arg("source"), py::arg("format") = "text", py::kw_only(),
          py::arg("writes") = py::none(), py::arg("addresses") = false, py::arg("page_size") = py::none(),
          py::arg("no_instructions") = false, py::arg("columns") = py::none(), py::arg("delimiter") = py::none(),
          py::arg("header") = py::none(), py::arg("keys") = py::none(), py::arg("seed") = py::none());
    m.def("generate", &generate, GENERATE_DOC, py::arg("spec"), py::kw_only(), py::arg("writes") = py::none(),
          py::arg("seed") = py::none());
    m.def("simulate", &simulate, SIMULATE_DOC, py::arg("refs"), py::arg("policies"), py::arg("frames"), py::kw_only(),
          py::arg("warmup") = py::none(), py::arg("sample") = py::none(), py::arg("sample_size") = py::none(),
          py::arg("seed") = py::none());
    m.def("curve", &curve, CURVE_DOC, py::arg("refs"), py::arg("policy"), py::arg("frames"), py::kw_only(),
          py::arg("warmup") = py::none(), py::arg("sample") = py::none(), py::arg("sample_size") = py::none(),
          py::arg("seed") = py::none());
    m.def("steps", &steps, STEPS_DOC, py::arg("refs"), py::arg("policy"), py::arg("frames"), py::kw_only(),
          py::arg("seed") = py::none());
    m.def("analyze", &analyze, ANALYZE_DOC, py::arg("refs"), py::kw_only(), py::arg("frames") = py::none(),
          py::arg("window") = py::none());
}
