// Standard output carries the same bytes on every platform: on Windows it is
// switched out of text mode, which would turn each "\n" into "\r\n".
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

inline void binaryStdout()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// The same for standard input, which may carry binary trace records (text
// mode would rewrite "\r\n" and stop at the first 0x1A).
inline void binaryStdin()
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}
