#pragma once

#include <QLocale>

namespace platform {

// The program speaks Norwegian, so its numbers, sizes and dates are written as Norwegian too,
// whatever the machine's locale: "1,182" would read as a decimal to its users.
inline QLocale norwegian()
{
    return QLocale(QLocale::NorwegianBokmal);
}

} // namespace platform
