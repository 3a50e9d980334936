#pragma once

#include "mirror/mirror.h"

namespace synk32 {

// Keeps how a run into the request's target ended in the record of runs (targetmark.h). A run
// succeeds when it copied everything; a target whose disk was absent is marked so.
void recordOutcome(const Request &request, const Outcome &outcome);

} // namespace synk32
