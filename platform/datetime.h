#pragma once

#include <QDateTime>
#include <QString>

namespace platform {

// The user's short date, a blank and the long time with seconds (no time zone); the time and its
// blank are left out at exactly midnight. The log and the settings stamp share this form.
QString stampText(const QDateTime &when);
QString nowStamp();

} // namespace platform
