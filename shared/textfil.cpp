#include "shared/textfil.h"

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/ui.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// The log file found at start-up. Decoding a large log into lines costs far more than copying its
// bytes, so it stays open and StopLog copies it; set when loaded, else null.
std::unique_ptr<QFile> loadedFile;
// The log file existed at start-up but could not be read: replacing it would lose it.
bool keepLogFile = false;
// How many lines at the front of LogLines the log file holds already (the line ClearLog wrote
// there): the reload of that file brings them, so they are not kept twice.
qsizetype linesInFile = 0;

// Lines collect in the handle's buffer and reach the file in pieces of this size.
constexpr qsizetype WriteBufferSize = 64 * 1024;
// StopLog reads, encodes and writes the log in pieces of this many bytes.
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

void dropLoadedFile()
{
    loadedFile.reset();
    keepLogFile = false;
}

bool isUtf16(platform::TextEncoding encoding)
{
    return encoding == platform::TextEncoding::Utf16LE
        || encoding == platform::TextEncoding::Utf16BE;
}

// The whole loaded file, its mark included.
bool readLoadedFile(QByteArray &bytes)
{
    if (!loadedFile->seek(0))
        return false;
    bytes = loadedFile->readAll();
    return loadedFile->error() == QFileDevice::NoError;
}

void reportStopFailure(const QString &reason)
{
    std::fprintf(stderr, "Loggfilen ble ikke skrevet: %s (%s)\n", qUtf8Printable(logFileName),
                 qUtf8Printable(reason));
}

// Lines are encoded straight into one piece, which goes out whenever the next line might not fit.
void writeLines(QSaveFile &file, QStringEncoder &encoder, const QStringList &lines,
                QByteArray &piece)
{
    char *out = piece.data();
    for (const QString &line : lines) {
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

const char *find(const char *from, const char *end, char c)
{
    const void *at = std::memchr(from, c, end - from);
    return at ? static_cast<const char *>(at) : end;
}

// Writes bytes with a lone CR or LF made CR LF; the runs between go out unchanged. A CR at the
// end must be the last byte of the file, not one whose LF is still to come.
void writeWithCrLf(QSaveFile &file, QByteArrayView bytes)
{
    const char *const end = bytes.data() + bytes.size();
    const char *run = bytes.data();
    const char *cr = find(run, end, '\r');
    const char *lf = find(run, end, '\n');
    while (cr != end || lf != end) {
        const char *lineEnd = std::min(cr, lf);
        const bool pair = lineEnd == cr && lf == cr + 1 && lf != end;
        const char *next = lineEnd + (pair ? 2 : 1);
        if (!pair) {
            file.write(run, lineEnd - run);
            file.write("\r\n", 2);
            run = next;
        }
        if (cr < next)
            cr = find(next, end, '\r');
        if (lf < next)
            lf = find(next, end, '\n');
    }
    file.write(run, end - run);
}

// Copies the loaded lines, each ending in CR LF. ANSI and UTF-8 files are copied byte for byte
// apart from their line ends, as CR and LF bytes are never part of another character there.
bool copyLoadedLines(QSaveFile &file, QStringEncoder &encoder, QByteArray &piece)
{
    if (isUtf16(logEncoding)) {
        QByteArray bytes;
        if (!readLoadedFile(bytes))
            return false;
        writeLines(file, encoder, platform::decodeLines(bytes).lines, piece);
        return true;
    }
    if (!loadedFile->seek(platform::byteOrderMark(logEncoding).size()))
        return false;
    // A CR that ends one piece is held back for the next, where its LF may be.
    qsizetype held = 0;
    bool lineOpen = false;
    for (;;) {
        const qint64 got = loadedFile->read(piece.data() + held, piece.size() - held);
        if (got < 0)
            return false;
        const qsizetype size = held + got;
        held = got > 0 && piece[size - 1] == '\r' ? 1 : 0;
        const QByteArrayView bytes(piece.constData(), size - held);
        writeWithCrLf(file, bytes);
        if (!bytes.isEmpty())
            lineOpen = bytes.back() != '\r' && bytes.back() != '\n';
        if (got == 0)
            break;
        if (held)
            piece[0] = '\r';
    }
    if (lineOpen)
        file.write("\r\n", 2);
    return true;
}

void writeLogFile()
{
    if (keepLogFile) {
        reportStopFailure(QStringLiteral("kunne ikke leses ved oppstart"));
        return;
    }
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
    QStringEncoder encoder = platform::encoderFor(logEncoding);
    QByteArray piece(LogPieceBytes, Qt::Uninitialized);
    if (loadedFile) {
        if (!copyLoadedLines(file, encoder, piece)) {
            // Nothing is replaced: the file keeps the lines that could not be read.
            reportStopFailure(loadedFile->errorString());
            return;
        }
        // An open file cannot be replaced on Windows.
        loadedFile.reset();
    }
    writeLines(file, encoder, LogLines, piece);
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
    linesInFile = 0;
    dropLoadedFile();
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
    linesInFile = 0;
    dropLoadedFile();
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
    logEncoding = platform::TextEncoding::Ansi;
    dropLoadedFile();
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
    dropLoadedFile();
    auto file = std::make_unique<QFile>(logFileName);
    QByteArray start;
    if (file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        start = file->read(3);
    if (!file->isOpen() || file->error() != QFileDevice::NoError) {
        keepLogFile = QFileInfo::exists(logFileName);
        return false;
    }
    logEncoding = platform::detectEncoding(start);
    loadedFile = std::move(file);
    LogLines.remove(0, linesInFile);
    linesInFile = 0;
    return true;
}

QStringList AllLogLines()
{
    QByteArray bytes;
    if (!loadedFile || !readLoadedFile(bytes))
        return LogLines;
    return platform::decodeLines(bytes).lines + LogLines;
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
