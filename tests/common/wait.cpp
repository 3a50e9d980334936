/*
 * Hands the polling to Qt's test helper, which processes events between checks.
 */
#include "tests/common/wait.h"

#include <QtCore/qtestsupport_core.h>

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}
