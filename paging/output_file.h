// Output files that appear whole or not at all: written to a temporary file
// beside the target and renamed over it once complete.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

struct OutputFile {
    std::string path;
    std::string tempPath;
    std::FILE *file = nullptr;
};

// Opens a temporary file beside path; fails with an input/output error.
OutputFile openOutput(const std::string &path);

// Flushes and renames the temporary file to its path; on a write error the
// temporary file is removed and an input/output error raised.
void commitOutput(OutputFile &out);

// Removes the temporary file of an output that will not be committed.
void abandonOutput(OutputFile &out);

// Writes path whole with write(file), or leaves it as it was: an input/output
// error names path.
void writeWholeFile(const std::string &path, const std::function<void(std::FILE *)> &write);
