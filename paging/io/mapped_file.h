// A regular file read through a read-only shared mapping (POSIX): its pages
// are the page cache's own, so a read copies nothing, and any number of
// threads read it at once.
//
// A file cut short while it is mapped makes its pages past the new end fault
// (SIGBUS). A handler, installed with the first mapping, maps a page of zeros
// over such a page of a live mapping, so that the access goes on, and notes
// the lowest page so lost; a signal for any other address gets the handler
// that was there before. A reader asks mappedIntact() whether the bytes it
// has used were all the file's: bytes read before anything was lost stay
// good, since pages are lost only past the file's end.
//
// Pages behind the reader are given back (released) so that the mapping's
// resident part follows what is in use, not the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct MappedFile;

// size bytes of the file open as fd, from offset on, mapped; null where the
// system maps no such file, or too many mappings are live.
std::shared_ptr<MappedFile> mapFile(int fd, std::uint64_t offset, std::uint64_t size);

// The first mapped byte (the file's byte offset).
const char *mappedData(const MappedFile &m);

// Whether no page of [data, data + size) was lost: true while the file has
// not been cut short below it. Meaningful once those bytes have been read.
bool mappedIntact(const MappedFile &m, const char *data, std::size_t size);

// The bytes [data, data + size) are no longer needed: their pages leave the
// process's resident set once every byte before them is released too.
void releaseMapped(MappedFile &m, const char *data, std::size_t size);
