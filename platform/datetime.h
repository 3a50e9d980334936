#pragma once

#include <QDateTime>
#include <QString>

namespace platform {

// The user's short date, a blank and the long time with seconds (no time zone); the time and its
// blank are left out at exactly midnight. The log and the settings stamp share this form.
QString stampText(const QDateTime &when);
QString nowStamp();
// A file's time, given in seconds since the epoch, as "dd.MM.yyyy HH.mm.ss" in local time: for
// lists of many files, as the C library converts it once it knows the zone, where Qt looks at
// the zone's file again for every time.
QString fileTimeText(qint64 secondsSinceEpoch);

} // namespace platform
