#pragma once

#include "platform/codepage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

// The log and the text-file operations that report their own failures.
namespace textfil {

// Process-wide log state.
extern bool LogEnabled;
extern bool Verbose;
extern qint32 ErrorCount;
extern qint32 WarningCount;
extern qint32 HintCount;
// The lines of this run. The lines of the log file loaded at start-up come before them; see
// AllLogLines.
extern QStringList LogLines;

const QString &LogFileName();

void StartLog();
// Writes the loaded lines and then LogLines, and syncs them to the disk. A log file that is the
// one loaded, unchanged since and already as written here (CR LF after every line) only gets
// LogLines added; any other is replaced atomically. A read-only log file, and one that existed
// but could not be read at start-up, is left as it is; that, and any other failure to write, is
// reported on standard error and the stop goes on.
void StopLog();
// −1 when logging is off, else 0. Each CR or LF of the text is stored as a blank.
int WriteLog(const QString &text);
// Runs whether logging is on or not and ends with ErrorCount at 0; the loaded lines go as well.
// When the log file cannot be created, the open's message is the only one: the handle that never
// opened is not closed.
void ClearLog();

// Takes the existing log file's lines as the ones the log begins with, before every line of
// LogLines (also those logged so far in this run). The encoding its byte order mark gives is the
// one StopLog writes. The lines stay in the file, kept open, until StopLog; only their line ends
// are made CR LF, and bytes are not re-encoded. Returns false when the file
// cannot be read; StopLog then leaves a file that exists alone. Of LogLines only the line that
// ClearLog wrote to the file goes, as the file brings it.
bool LoadLogFile();
// The loaded lines, decoded, followed by LogLines.
QStringList AllLogLines();

// Result code of a write or close on a handle that is not open for writing.
inline constexpr int ErrorNotOpen = 103;
// File names longer than this are refused with 206 (ERROR_FILENAME_EXCED_RANGE), touching no file.
inline constexpr int MaxFileNameLength = 259;

// A caller-owned text file, written in the ANSI page with CR LF after every line.
struct TextFileHandle
{
    QString name;
    std::unique_ptr<QFile> file;
    QByteArray buffer;
    bool isOpen() const { return file != nullptr; }
};

// A file the user keeps (the log) is written where a link the user placed at its name leads. A
// scratch file the system generates is made anew at the name itself: whatever stands there, a
// link included, is removed first (a link's target stays untouched), and no link is followed.
enum class FileKind { Kept, Scratch };

int OpenRewrite(TextFileHandle &handle, const QString &fileName, FileKind kind = FileKind::Kept);
int WriteTextLine(TextFileHandle &handle, const QString &text);
int CloseText(TextFileHandle &handle);

} // namespace textfil
