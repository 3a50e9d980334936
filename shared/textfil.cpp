#include "shared/textfil.h"

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/ui.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace textfil {

bool LogEnabled = false;
bool Verbose = false;
qint32 ErrorCount = 0;
qint32 WarningCount = 0;
qint32 HintCount = 0;
QStringList LogLines;

namespace {

QString logFileName;
// The encoding the log file was found in; StopLog writes it back the same way.
platform::TextEncoding logEncoding = platform::TextEncoding::Ansi;

// Lines collect in the handle's buffer and reach the file in pieces of this size.
constexpr qsizetype WriteBufferSize = 64 * 1024;
// StopLog encodes and writes the log in pieces of this many bytes.
constexpr qsizetype LogPieceBytes = 1024 * 1024;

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

void reportStopFailure(const QString &reason)
{
    std::fprintf(stderr, "Loggfilen ble ikke skrevet: %s (%s)\n", qUtf8Printable(logFileName),
                 qUtf8Printable(reason));
}

void writeLogFile()
{
    // The read-only attribute protects the file from being replaced, as it would on Windows.
    if (platform::isReadOnly(logFileName)) {
        reportStopFailure(QStringLiteral("skrivebeskyttet"));
        return;
    }
    QSaveFile file(logFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        reportStopFailure(file.errorString());
        return;
    }
    file.write(platform::byteOrderMark(logEncoding));
    // Lines are encoded straight into one piece, which goes out whenever the next line might
    // not fit.
    QStringEncoder encoder = platform::encoderFor(logEncoding);
    QByteArray piece(LogPieceBytes, Qt::Uninitialized);
    char *out = piece.data();
    for (const QString &line : std::as_const(LogLines)) {
        const qsizetype needed = encoder.requiredSpace(line.size() + 2);
        if (out - piece.constData() + needed > piece.size()) {
            file.write(piece.constData(), out - piece.constData());
            if (needed > piece.size())
                piece.resize(needed);
            out = piece.data();
        }
        out = encoder.appendToBuffer(out, line);
        out = encoder.appendToBuffer(out, u"\r\n");
    }
    file.write(piece.constData(), out - piece.constData());
    if (!file.commit())
        reportStopFailure(file.errorString());
}

} // namespace

const QString &LogFileName()
{
    return logFileName;
}

void StartLog()
{
    LogLines = QStringList();
    logEncoding = platform::TextEncoding::Ansi;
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
    writeLogFile();
    LogLines = QStringList();
}

int WriteLog(const QString &text)
{
    if (!LogEnabled)
        return -1;
    LogLines.append(platform::nowStamp() + u' ' + text);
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
    logEncoding = platform::TextEncoding::Ansi;
    TextFileHandle handle;
    if (OpenRewrite(handle, logFileName) == 0) {
        WriteTextLine(handle, line);
        CloseText(handle);
    } else {
        // The open has shown its message; the line write fails and is counted, and the handle
        // that never opened is not closed, so no second message follows.
        WriteTextLine(handle, line);
    }
    ErrorCount = 0;
}

bool LoadLogFile()
{
    platform::DecodedLines loaded;
    if (!platform::readLinesFromFile(logFileName, loaded))
        return false;
    logEncoding = loaded.encoding;
    loaded.lines.append(std::move(LogLines));
    LogLines = std::move(loaded.lines);
    return true;
}

int OpenRewrite(TextFileHandle &handle, const QString &fileName)
{
    if (handle.isOpen())
        closeHandle(handle);
    handle.name = fileName;
    handle.buffer.clear();

    int code = 0;
    if (fileName.size() > MaxFileNameLength) {
        code = platform::ErrorFilenameExcedRange;
    } else if (platform::isReadOnly(fileName)) {
        code = platform::ErrorAccessDenied;
    } else {
        const int fd = ::open(QFile::encodeName(fileName).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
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
