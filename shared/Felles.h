#pragma once

#include <QString>

// Small common operations.
namespace Felles {

// Markers around the stored password form.
inline constexpr QChar PasswordOpenMarker = u'{';
inline constexpr QChar PasswordCloseMarker = u'}';

// Size in bytes of a file that opens for reading and writing; −1 otherwise.
qint32 FileSizeOf(const QString &fileName);
QString ScramblePassword(const QString &password);
QString UnscramblePassword(const QString &stored);
// Replaces the file name's extension (from its last ".") with `extension`, or appends it.
QString ChangeExtension(const QString &path, const QString &extension);
// Starts the file through the shell and returns at once; a failed start is not reported.
void ShellRun(const QString &file, const QString &parameters, const QString &folder);

} // namespace Felles
