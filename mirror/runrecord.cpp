/*
 * Records in the record of runs how a run into a target ended: whether it succeeded and whether
 * its disk was missing.
 */
#include "mirror/runrecord.h"

#include "mirror/targetmark.h"

#include <cstdio>

namespace synk32 {

void recordOutcome(const Request &request, const Outcome &outcome)
{
    if (!request.error.isEmpty() || request.target.isEmpty())
        return;
    // The one failure that names the absent disk.
    const bool diskMissing
        = outcome.code == Failure && outcome.text.endsWith(QStringLiteral("er disken koblet til?"));
    // Results ordered up to NothingDeleted count as success, and the time is stamped in UTC; a
    // failed write is only reported on stderr.
    if (!recordRun(request.target, outcome.result <= Result::NothingDeleted, diskMissing,
                   QDateTime::currentDateTimeUtc()))
        std::fprintf(stderr, "synk32: kan ikke skrive %s\n", qPrintable(runRecordPath()));
}

} // namespace synk32
