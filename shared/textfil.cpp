#include "shared/textfil.h"

#include "shared/logstore.h"

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/ui.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace textfil {

bool LogEnabled = false;
bool Verbose = false;
qint32 ErrorCount = 0;
qint32 WarningCount = 0;
qint32 HintCount = 0;
QStringList LogLines;

namespace {

QString logFileName;
LogStore logStore;
// How many lines at the front of LogLines the log file holds already (the line ClearLog wrote
// there): the reload of that file brings them, so they are not kept twice.
qsizetype linesInFile = 0;

// Lines collect in the handle's buffer and reach the file in pieces of this size.
constexpr qsizetype WriteBufferSize = 64 * 1024;

int writeError(const QFile &file)
{
    return file.error() == QFileDevice::ResourceError ? platform::ErrorDiskFull
                                                      : platform::ErrorAccessDenied;
}

int flushBuffer(TextFileHandle &handle)
{
    if (handle.buffer.isEmpty())
        return 0;
    const qint64 written = handle.file->write(handle.buffer);
    const bool complete = written == handle.buffer.size();
    handle.buffer.clear();
    return complete ? 0 : writeError(*handle.file);
}

// Flushes and closes an open handle; returns 0 or the code of the failed flush.
int closeHandle(TextFileHandle &handle)
{
    const int code = flushBuffer(handle);
    handle.file->close();
    handle.file.reset();
    return code;
}

void removeLink(const QByteArray &name)
{
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(name.constData());
}

// Opens the file emptied for writing; −1 with errno set when that fails.
int openEmptied(const QByteArray &name, FileKind kind)
{
    if (kind == FileKind::Kept)
        return ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Created, not truncated: another name (hard link) of the old file keeps its content, and a
    // link placed at the name meanwhile makes the open fail instead of being followed.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return -1;
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

} // namespace

const QString &LogFileName()
{
    return logFileName;
}

void StartLog()
{
    LogLines = QStringList();
    linesInFile = 0;
    logStore.clear();
    QString name = QFileInfo(platform::programFilePath()).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    logFileName = platform::appData() + platform::PathSep + QStringLiteral("Tavrolin")
        + platform::PathSep + QStringLiteral("log") + platform::PathSep + name
        + QStringLiteral(".log");
}

void StopLog()
{
    logStore.writeBack(logFileName, std::exchange(LogLines, QStringList()));
    linesInFile = 0;
}

int WriteLog(const QString &text)
{
    if (!LogEnabled)
        return -1;
    // A line break in a text (a file name may hold one) would start a line of its own.
    QString oneLine = text;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    LogLines.append(platform::nowStamp() + u' ' + oneLine);
    if (text.startsWith(u"ERROR:") || text.startsWith(u"FEIL:"))
        ++ErrorCount;
    else if (text.startsWith(u"WARNING:") || text.startsWith(u"ADVARSEL:"))
        ++WarningCount;
    else if (text.startsWith(u"HINT:"))
        ++HintCount;
    return 0;
}

void ClearLog()
{
    const QString line
        = platform::nowStamp() + QStringLiteral(" LOGGFIL TØMT (TextFile.ClearLog).");
    LogLines = QStringList { line };
    linesInFile = 0;
    logStore.clear();
    TextFileHandle handle;
    if (OpenRewrite(handle, logFileName) == 0) {
        const bool written = WriteTextLine(handle, line) == 0;
        if (CloseText(handle) == 0 && written)
            linesInFile = 1;
    } else {
        // The open has shown its message; the line write fails and is counted, and the handle
        // that never opened is not closed, so no second message follows.
        WriteTextLine(handle, line);
    }
    ErrorCount = 0;
}

bool LoadLogFile()
{
    if (!logStore.load(logFileName))
        return false;
    LogLines.remove(0, linesInFile);
    linesInFile = 0;
    return true;
}

QStringList AllLogLines()
{
    return logStore.loadedLines() + LogLines;
}

int OpenRewrite(TextFileHandle &handle, const QString &fileName, FileKind kind)
{
    if (handle.isOpen())
        closeHandle(handle);
    handle.name = fileName;
    handle.buffer.clear();

    const QByteArray name = QFile::encodeName(fileName);
    int code = 0;
    if (fileName.size() > MaxFileNameLength) {
        code = platform::ErrorFilenameExcedRange;
    } else {
        // The attribute of a link's target is no concern of a scratch file: the link goes.
        if (kind == FileKind::Scratch)
            removeLink(name);
        if (platform::isReadOnly(fileName)) {
            code = platform::ErrorAccessDenied;
        } else if (const int fd = openEmptied(name, kind); fd < 0) {
            code = platform::winErrorForPath(errno, fileName);
        } else {
            handle.file = std::make_unique<QFile>();
            handle.file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                              QFileDevice::AutoCloseHandle);
        }
    }
    if (code != 0) {
        ++ErrorCount;
        platform::ui().showError(QStringLiteral("Feil under oppretting av ny fil: ") + fileName
                                 + QStringLiteral("  (") + QString::number(code) + u')');
    }
    return code;
}

int WriteTextLine(TextFileHandle &handle, const QString &text)
{
    if (!handle.isOpen()) {
        ++ErrorCount;
        return ErrorNotOpen;
    }
    handle.buffer += platform::toAnsi(text);
    handle.buffer += "\r\n";
    if (handle.buffer.size() < WriteBufferSize)
        return 0;
    const int code = flushBuffer(handle);
    if (code != 0)
        ++ErrorCount;
    return code;
}

int CloseText(TextFileHandle &handle)
{
    const int code = handle.isOpen() ? closeHandle(handle) : ErrorNotOpen;
    if (code != 0) {
        ++ErrorCount;
        platform::ui().showError(QStringLiteral("Feil under lukking av fil"));
    }
    return code;
}

} // namespace textfil