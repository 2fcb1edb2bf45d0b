// A policy source that includes a header of io, which policies does not
// depend on: it must not compile against the policies library.
#include "io/readers.h"
#include "policies/policy.h"
