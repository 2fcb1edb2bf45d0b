// A policy source that includes a header of cli, which no library module
// depends on: it must not compile against the policies library.
#include "cli/options.h"
#include "policies/policy.h"
