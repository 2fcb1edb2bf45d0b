// Standard output of the lab programs: a write that never reached it ends
// the program with a message on standard error and status 1, not with 0.
#pragma once

// Whether a write to standard output has failed so far. The first call that
// sees the failure keeps errno as its reason, so call it right after the
// writes it covers, before anything else can change errno.
bool outputLost();

// Flushes standard output and returns main's exit status: 0 when everything
// written reached it, otherwise 1 after printing
// "<program>: cannot write standard output: <reason>" to standard error.
int finishOutput(const char *program);
