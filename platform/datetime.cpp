/*
 * Formats times as text: a date-and-time stamp in the system locale, and file times through the C
 * library. The locale and its two formats are worked out once on first use and then shared by
 * every stamp.
 */
#include "platform/datetime.h"

#include <QLocale>
#include <QRegularExpression>

#include <ctime>

namespace platform {

namespace {

struct StampFormats
{
    QLocale locale;
    QString date;
    QString time;
};

const StampFormats &formats()
{
    static const StampFormats f = [] {
        StampFormats out { QLocale::system(), {}, {} };
        out.date = out.locale.dateFormat(QLocale::ShortFormat);
        // Qt's long time form carries a time zone ("t"); the system's time text has none.
        QString time = out.locale.timeFormat(QLocale::LongFormat);
        // Removes the run of "t" together with the blanks around it, so "HH:mm:ss t" becomes
        // "HH:mm:ss".
        time.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b\\s*")));
        out.time = time.trimmed();
        return out;
    }();
    return f;
}

} // namespace

QString stampText(const QDateTime &when)
{
    const StampFormats &f = formats();
    const QTime t = when.time();
    const QString date = f.locale.toString(when.date(), f.date);
    // Milliseconds are not looked at, so 00:00:00.500 still shows the date alone.
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0)
        return date;
    return date + u' ' + f.locale.toString(t, f.time);
}

QString nowStamp()
{
    return stampText(QDateTime::currentDateTime());
}

QString fileTimeText(qint64 secondsSinceEpoch)
{
    const std::time_t when = std::time_t(secondsSinceEpoch);
    std::tm local {};
    char text[32];
    // localtime_r fills the local buffer instead of shared storage. The text is 19 characters for
    // a four-digit year; if it does not fit in 32, or the conversion fails, the result is empty.
    if (::localtime_r(&when, &local) == nullptr
        || std::strftime(text, sizeof text, "%d.%m.%Y %H.%M.%S", &local) == 0)
        return {};
    return QString::fromLatin1(text);
}

} // namespace platform
