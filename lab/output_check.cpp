#include "lab/output_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int lostErrno = 0; // errno of the first failed write outputLost saw; 0 while none

} // namespace

bool outputLost()
{
    if (!std::ferror(stdout))
        return false;
    if (lostErrno == 0)
        lostErrno = errno;
    return true;
}

int finishOutput(const char *program)
{
    // A flush that writes nothing leaves errno alone, so a stale value must
    // not pass for its reason.
    errno = 0;
    if (std::fflush(stdout) != 0 && lostErrno == 0)
        lostErrno = errno;
    if (!outputLost())
        return 0;
    if (lostErrno != 0)
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(lostErrno));
    else
        std::fprintf(stderr, "%s: cannot write standard output\n", program);
    return 1;
}
