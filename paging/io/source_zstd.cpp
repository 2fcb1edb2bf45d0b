// The zstd byte sources: a stream decompressed as its bytes come, and the
// frames of a stream decompressed side by side on a pool. This is the only
// unit that knows whether the build reads zstd.
#include "io/byte_source.h"

#include "core/error.h"

#ifdef PAGING_WITH_ZSTD
#include <exception>
#include <string>
#include <vector>

#include <zstd.h>
#include <zstd_errors.h>

#include "core/cores.h"
#include "io/ordered_pool.h"

namespace {

// Streaming.

// A zstd stream decompressed as its bytes come, its content hashed.
struct Unpacker {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream{ZSTD_createDStream(), ZSTD_freeDStream};
    std::vector<char> out = std::vector<char>(ZSTD_DStreamOutSize() * 4);
    std::size_t lastResult = 0;
    Hasher content;
};

// Decompresses the stream's next bytes, handing the content to emit.
void unpack(const InputFile &in, Unpacker &u, const char *data, std::size_t size, const Take &emit)
{
    if (!u.stream)
        throw std::bad_alloc();
    // zstd keeps the last byte of a frame until it has flushed all of the
    // frame's output, so consuming all input flushes too.
    ZSTD_inBuffer input{data, size, 0};
    while (input.pos < input.size) {
        ZSTD_outBuffer output{u.out.data(), u.out.size(), 0};
        u.lastResult = ZSTD_decompressStream(u.stream.get(), &output, &input);
        if (ZSTD_isError(u.lastResult))
            inputError(in.name + ": not a valid zstd stream: " + ZSTD_getErrorName(u.lastResult));
        if (output.pos > 0) {
            u.content.add(u.out.data(), output.pos);
            emit(u.out.data(), output.pos);
        }
    }
}

// Frame by frame, on a pool.

// Consecutive frames of a zstd stream for a worker: their bytes, the content
// size their headers state together, and once done their content, or the
// failure to decompress them.
struct FrameJob {
    std::vector<char> packed;
    std::size_t size = 0;
    std::vector<char> content;
    std::exception_ptr failure;
};

// A worker's decompression of jobs of the input named name.
auto frameDecompressor(const std::string &name)
{
    return [&name, context = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>{ZSTD_createDCtx(), ZSTD_freeDCtx}](
               FrameJob &job) {
        try {
            if (!context)
                throw std::bad_alloc();
            job.content.resize(job.size);
            std::size_t got =
                ZSTD_decompressDCtx(context.get(), job.content.data(), job.size, job.packed.data(), job.packed.size());
            if (ZSTD_isError(got))
                inputError(name + ": not a valid zstd stream: " + ZSTD_getErrorName(got));
        } catch (...) {
            job.failure = std::current_exception();
        }
    };
}

// A zstd stream cut into its frames as its bytes come, the frames handed to
// a pool and their content emitted in order. A frame that states no content
// size or one above FRAMES_AT_ONCE, bytes that are no frame, a frame whose
// end does not come within FRAME_HOLD bytes, and what is left at the end of
// the input switch the stream to u, the sequential decoder, from that point
// on (streaming), so that it reports their faults as it would have. Content
// passes through u.content, in order, whichever decoder made it.
struct Framer {
    const InputFile &in;
    Unpacker &u;
    const Take &emit;
    OrderedPool<FrameJob> pool;
    std::vector<char> pending; // bytes not yet cut into frames, from pending[from] on
    std::size_t from = 0;
    bool streaming = true;
    Framer(const InputFile &input, Unpacker &unpacker, const Take &take) : in(input), u(unpacker), emit(take) {}
};

// Starts f's workers, one a usable core; with none to be had f streams.
void startFrames(Framer &f)
{
    const std::string &name = f.in.name;
    startWorkers(f.pool, usableCores(), [&name] { return frameDecompressor(name); });
    f.streaming = f.pool.workers.empty();
}

// Emits the first job once it is done (waiting for it with wait set, else
// only if it is): its content, or its failure thrown, nothing of the frame
// having been emitted. Says whether it did.
bool emitFirst(Framer &f, bool wait)
{
    FrameJob job;
    if (!takeDone(f.pool, wait, job))
        return false;
    if (job.failure)
        std::rethrow_exception(job.failure);
    if (job.size > 0) {
        f.u.content.add(job.content.data(), job.size);
        f.emit(job.content.data(), job.size);
    }
    return true;
}

// Emits every job, then decompresses the bytes not yet cut sequentially,
// and everything after them.
void toStreaming(Framer &f)
{
    while (emitFirst(f, true)) {
    }
    f.streaming = true;
    if (f.from < f.pending.size())
        unpack(f.in, f.u, f.pending.data() + f.from, f.pending.size() - f.from, f.emit);
    std::vector<char>().swap(f.pending);
    f.from = 0;
}

// Hands the frames in the next length bytes of f.pending, of content bytes
// of content together, to the pool as one job, once the jobs not yet
// emitted leave room for it (emitting them in order until they do).
void dispatchFrames(Framer &f, std::size_t length, std::size_t content)
{
    FrameJob job;
    job.packed.assign(f.pending.data() + f.from, f.pending.data() + f.from + length);
    job.size = content;
    f.from += length;
    auto fits = [content](const auto &jobs) {
        std::size_t held = 0;
        for (const auto &e : jobs)
            held += e->job.size;
        return jobs.empty() || held + content <= FRAMES_AT_ONCE;
    };
    while (!giveJob(f.pool, job, fits))
        emitFirst(f, true);
}

// Takes the stream's next bytes: cuts the frames they complete and hands
// them to the pool, a job of consecutive frames of READ_BLOCK or more bytes
// of content (fewer for the last frames at hand), and emits the jobs done
// by then.
void takePacked(Framer &f, const char *data, std::size_t size)
{
    if (f.streaming) {
        unpack(f.in, f.u, data, size, f.emit);
        return;
    }
    f.pending.insert(f.pending.end(), data, data + size);
    std::size_t length = 0, content = 0; // of the whole frames from f.from on, not yet handed on
    for (;;) {
        const char *frame = f.pending.data() + f.from + length;
        const std::size_t left = f.pending.size() - f.from - length;
        bool stop = left == 0, stream = false;
        std::size_t frameLength = 0;
        unsigned long long stated = 0;
        if (!stop) {
            frameLength = ZSTD_findFrameCompressedSize(frame, left);
            if (ZSTD_isError(frameLength)) {
                stop = true;
                stream = ZSTD_getErrorCode(frameLength) != ZSTD_error_srcSize_wrong || left > FRAME_HOLD;
            } else {
                stated = ZSTD_getFrameContentSize(frame, frameLength);
                stream =
                    stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR || stated > FRAMES_AT_ONCE;
                stop = stream;
            }
        }
        if (!stop && content + stated <= FRAMES_AT_ONCE) {
            length += frameLength;
            content += static_cast<std::size_t>(stated);
            if (content < READ_BLOCK)
                continue;
        }
        if (length > 0) {
            dispatchFrames(f, length, content);
            length = content = 0;
        }
        if (stream) {
            toStreaming(f);
            return;
        }
        if (stop)
            break;
    }
    f.pending.erase(f.pending.begin(), f.pending.begin() + static_cast<std::ptrdiff_t>(f.from));
    f.from = 0;
    while (emitFirst(f, false)) {
    }
}

// Ends the stream: the jobs emitted, and bytes left over, which cannot be a
// whole frame, given to the sequential decoder.
void finishFrames(Framer &f)
{
    if (!f.streaming)
        toStreaming(f);
}

} // namespace

ContentDigest readZstd(const InputFile &in, const Stage &stage, const Produce &packed, bool frames, const Take &sink)
{
    Unpacker u;
    stage(
        [&](const Take &emit) {
            Framer f(in, u, emit);
            if (frames)
                startFrames(f);
            packed([&](const char *data, std::size_t size) { takePacked(f, data, size); });
            finishFrames(f);
            if (u.lastResult != 0)
                inputError(in.name + ": the zstd stream ends early");
        },
        sink);
    return ContentDigest{u.content.bytes, u.content.digest()};
}
#else
ContentDigest readZstd(const InputFile &in, const Stage &, const Produce &, bool, const Take &)
{
    inputError(in.name + ": this build of paging reads no zstd-compressed traces");
}
#endif
