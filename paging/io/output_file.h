// Output files that never appear half-written.
//
// A regular file (or one that does not exist yet) is written whole or not at
// all: to a temporary file in its folder, renamed over it once complete,
// with the mode of the file it replaces (a new file gets 0666 less the
// umask). A symlink is followed, and its target written so; a device or FIFO
// is written straight through, as it cannot be replaced. "-" is standard
// output. A temporary file is removed on SIGINT, SIGTERM, SIGHUP and SIGPIPE
// (paging itself ignores SIGPIPE, so that a lost reader is a write error).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes path with write(file), or leaves it as it was: an input/output
// error names path. write may throw; the temporary file is then removed.
void writeWholeFile(const std::string &path, const std::function<void(std::FILE *)> &write);

// Whether two output paths name the same file: the same text, the same
// existing regular file, or the same name in the same folder once symlinks
// are followed ("X" and "./X"); "-" is the file of standard output.
bool sameOutputFile(const std::string &a, const std::string &b);
