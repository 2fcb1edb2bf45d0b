// A policy source that includes only what a policy may: its own module's
// headers and core's. It must compile against the policies library.
#include "core/trace.h"
#include "policies/policy.h"
#include "policies/step_facts.h"

const PolicyDef *probePolicy();
const PolicyDef *probePolicy()
{
    return policyNamed("fifo");
}
