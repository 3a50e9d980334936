#pragma once

#include "platform/datetime.h"
#include "shared/textfil.h"

#include <QStringList>

#include <ostream>

// Readable texts in the failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// The texts of the log lines, without their time stamps. Every stamp of one run has as many
// blanks as the stamp of now (a midnight stamp aside), and one more blank follows it.
inline QStringList logTexts()
{
    const qsizetype blanks = platform::nowStamp().count(u' ') + 1;
    QStringList texts;
    for (const QString &line : textfil::AllLogLines()) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < blanks; ++i)
            at = line.indexOf(u' ', at + 1);
        texts.append(line.mid(at + 1));
    }
    return texts;
}
