#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "error.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

std::string reason()
{
    return std::strerror(errno);
}

}  // namespace

OutputFile openOutput(const std::string &path)
{
    OutputFile out;
    out.path = path;
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && !out.file; attempt++) {
        out.tempPath = path + ".tmp" + std::to_string(entropy() % 1000000);
#ifdef _WIN32
        int fd = _open(out.tempPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0)
            out.file = _fdopen(fd, "wb");
#else
        int fd = open(out.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
            out.file = fdopen(fd, "wb");
#endif
        if (!out.file && errno != EEXIST)
            inputError("cannot write " + path + ": " + reason());
    }
    if (!out.file)
        inputError("cannot write " + path + ": no free temporary name");
    return out;
}

void commitOutput(OutputFile &out)
{
    bool failed = std::ferror(out.file) != 0;
    failed = std::fclose(out.file) != 0 || failed;
    out.file = nullptr;
    if (failed) {
        std::string why = reason();
        std::remove(out.tempPath.c_str());
        inputError("cannot write " + out.path + ": " + why);
    }
#ifdef _WIN32
    // rename() does not replace an existing file on Windows.
    if (!MoveFileExA(out.tempPath.c_str(), out.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::string why = "error " + std::to_string(GetLastError());
#else
    if (std::rename(out.tempPath.c_str(), out.path.c_str()) != 0) {
        std::string why = reason();
#endif
        std::remove(out.tempPath.c_str());
        inputError("cannot write " + out.path + ": " + why);
    }
}

void abandonOutput(OutputFile &out)
{
    if (out.file) {
        std::fclose(out.file);
        out.file = nullptr;
    }
    if (!out.tempPath.empty())
        std::remove(out.tempPath.c_str());
}

void writeWholeFile(const std::string &path, const std::function<void(std::FILE *)> &write)
{
    OutputFile out = openOutput(path);
    try {
        write(out.file);
        commitOutput(out);
    } catch (const std::system_error &e) {
        abandonOutput(out);
        inputError("cannot write " + path + ": " + e.code().message());
    } catch (...) {
        abandonOutput(out);
        throw;
    }
}
