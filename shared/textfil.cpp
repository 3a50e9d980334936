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
#include <future>
#include <optional>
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
// bytes, so it stays open until StopLog adds to it or copies it; set when loaded, else null.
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

// What identifies the log file as start-up found it: the very file, its size and its change time.
struct FileFacts
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed = {};

    static std::optional<FileFacts> of(int fd)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        return FileFacts { st.st_dev, st.st_ino, st.st_size, st.st_ctim };
    }
    bool operator==(const FileFacts &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};
// Set together with loadedFile.
std::optional<FileFacts> loadedFacts;
// Whether the loaded file is already as the stop writes it. Finding out reads the whole file, and
// only the stop needs the answer, so the check runs beside the rest of the run.
std::future<bool> loadedInForm;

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

void closeLoadedFile()
{
    // The form check reads through the loaded file's descriptor.
    if (loadedInForm.valid())
        loadedInForm.wait();
    loadedInForm = {};
    loadedFile.reset();
    loadedFacts.reset();
}

void dropLoadedFile()
{
    closeLoadedFile();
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

// The stop's output, collected into pieces that go to the file whole. The disk's write-back of
// each piece starts at once, so the sync at the end has little left to wait for.
class LogSink
{
public:
    LogSink(int fd, qint64 offset)
        : m_fd(fd)
        , m_offset(offset)
        , m_piece(LogPieceBytes, Qt::Uninitialized)
    { }

    // Room for `bytes` more; `filled` takes what went there.
    char *room(qsizetype bytes)
    {
        if (m_used + bytes > m_piece.size()) {
            flush();
            if (bytes > m_piece.size())
                m_piece.resize(bytes);
        }
        return m_piece.data() + m_used;
    }
    void filled(const char *end) { m_used = end - m_piece.constData(); }

    void append(QByteArrayView bytes)
    {
        if (m_used + bytes.size() > m_piece.size()) {
            flush();
            if (bytes.size() > m_piece.size()) {
                writeOut(bytes);
                return;
            }
        }
        std::memcpy(m_piece.data() + m_used, bytes.data(), bytes.size());
        m_used += bytes.size();
    }

    // Writes what is collected and starts its write-back.
    void flush()
    {
        writeOut(QByteArrayView(m_piece.constData(), m_used));
        m_used = 0;
    }
    // Writes the rest and syncs the file's data; the errno of the first failure, else 0.
    int finish()
    {
        flush();
        if (m_error == 0 && ::fdatasync(m_fd) != 0)
            m_error = errno;
        return m_error;
    }

private:
    void writeOut(QByteArrayView bytes)
    {
        const qint64 start = m_offset;
        for (qsizetype done = 0; m_error == 0 && done < bytes.size();) {
            const ssize_t written = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno != EINTR)
                m_error = errno;
            if (written > 0) {
                done += written;
                m_offset += written;
            }
        }
        if (m_offset > start)
            ::sync_file_range(m_fd, start, m_offset - start, SYNC_FILE_RANGE_WRITE);
    }

    int m_fd;
    qint64 m_offset;
    QByteArray m_piece;
    qsizetype m_used = 0;
    int m_error = 0;
};

void writeLines(LogSink &sink, QStringEncoder &encoder, const QStringList &lines)
{
    for (const QString &line : lines) {
        char *out = sink.room(encoder.requiredSpace(line.size() + 2));
        out = platform::appendEncoded(encoder, out, line);
        sink.filled(encoder.appendToBuffer(out, u"\r\n"));
    }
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
void writeWithCrLf(LogSink &sink, QByteArrayView bytes)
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
            sink.append(QByteArrayView(run, lineEnd));
            sink.append("\r\n");
            run = next;
        }
        if (cr < next)
            cr = find(next, end, '\r');
        if (lf < next)
            lf = find(next, end, '\n');
    }
    sink.append(QByteArrayView(run, end));
}

// Copies the loaded lines, each ending in CR LF. ANSI and UTF-8 files are copied byte for byte
// apart from their line ends, as CR and LF bytes are never part of another character there.
bool copyLoadedLines(LogSink &sink, QStringEncoder &encoder)
{
    if (isUtf16(logEncoding)) {
        QByteArray bytes;
        if (!readLoadedFile(bytes))
            return false;
        writeLines(sink, encoder, platform::decodeLines(bytes).lines);
        return true;
    }
    if (!loadedFile->seek(platform::byteOrderMark(logEncoding).size()))
        return false;
    QByteArray piece(LogPieceBytes, Qt::Uninitialized);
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
        writeWithCrLf(sink, bytes);
        if (!bytes.isEmpty())
            lineOpen = bytes.back() != '\r' && bytes.back() != '\n';
        if (got == 0)
            break;
        if (held)
            piece[0] = '\r';
    }
    if (lineOpen)
        sink.append("\r\n");
    return true;
}

// Whether a file, fed in pieces from its first byte, is already as the stop writes it: every
// line ends in CR LF, the last one included. A UTF-16 file must also come back unchanged from
// its decoding: an even size, and no second mark (the decoder drops it).
class FormCheck
{
public:
    explicit FormCheck(platform::TextEncoding encoding)
        : m_utf16(isUtf16(encoding))
        , m_bigEndian(encoding == platform::TextEncoding::Utf16BE)
        , m_markSize(platform::byteOrderMark(encoding).size())
    { }

    void feed(QByteArrayView bytes)
    {
        if (m_utf16)
            feedUnits(bytes);
        else
            feedBytes(bytes);
        m_size += bytes.size();
    }
    bool failed() const { return m_bad; }
    bool passed() const
    {
        if (m_bad || (m_utf16 && m_halfUnit))
            return false;
        return m_size == m_markSize || m_last == u'\n';
    }

private:
    void feedBytes(QByteArrayView bytes)
    {
        const auto *p = reinterpret_cast<const uchar *>(bytes.data());
        const qsizetype n = bytes.size();
        if (n == 0)
            return;
        bool bad = (p[0] == '\n') != (m_last == u'\r');
        // Blocks of a fixed length, a byte-wide result and no early exit let the compiler use
        // vector instructions; the check then costs a fraction of reading the file.
        qsizetype i = 1;
        for (; i + 64 <= n; i += 64) {
            uchar block = 0;
            for (int k = 0; k < 64; ++k)
                block |= (p[i + k] == '\n') != (p[i + k - 1] == '\r');
            bad = bad || block != 0;
        }
        for (; i < n; ++i)
            bad = bad || (p[i] == '\n') != (p[i - 1] == '\r');
        m_bad = m_bad || bad;
        m_last = p[n - 1];
    }
    void feedUnits(QByteArrayView bytes)
    {
        for (const char c : bytes) {
            const uchar byte = uchar(c);
            if (!m_halfUnit) {
                m_half = byte;
                m_halfUnit = true;
                continue;
            }
            m_halfUnit = false;
            const char16_t unit
                = m_bigEndian ? char16_t(m_half << 8 | byte) : char16_t(byte << 8 | m_half);
            m_bad
                = m_bad || (unit == u'\n') != (m_last == u'\r') || (m_units == 1 && unit == 0xFEFF);
            m_last = unit;
            ++m_units;
        }
    }

    bool m_utf16;
    bool m_bigEndian;
    qsizetype m_markSize;
    qint64 m_size = 0;
    qint64 m_units = 0;
    char16_t m_last = 0;
    uchar m_half = 0;
    bool m_halfUnit = false;
    bool m_bad = false;
};

// Reads at its own positions, so it may run beside the other reads of the file.
bool inStopForm(int fd, platform::TextEncoding encoding)
{
    FormCheck check(encoding);
    QByteArray piece(LogPieceBytes, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, piece.data(), piece.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return check.passed();
        check.feed(QByteArrayView(piece.constData(), got));
        if (check.failed())
            return false;
        at += got;
    }
}

// Freeing a million lines takes a while: done between the last write and the sync, it overlaps
// with the disk's write-back.
void releaseLogLines()
{
    LogLines = QStringList();
}

// When the log file is the one start-up loaded, unchanged since and already as the stop writes
// it, only this run's lines are added: the old lines are never written again, and a crash can
// cost no more than part of the last new line. False when the whole file is to be written.
bool appendLines()
{
    if (!loadedFile || !loadedFacts)
        return false;
    const int fd
        = ::open(QFile::encodeName(logFileName).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The check read the file during the run: facts still those of the start show that the
    // lines it read are the ones that stay.
    if (!loadedInForm.get() || FileFacts::of(fd) != loadedFacts) {
        ::close(fd);
        return false;
    }
    if (!LogLines.isEmpty()) {
        LogSink sink(fd, loadedFacts->size);
        QStringEncoder encoder = platform::encoderFor(logEncoding);
        writeLines(sink, encoder, LogLines);
        sink.flush();
        releaseLogLines();
        if (const int error = sink.finish()) {
            // The file goes back to its old lines, rather than keep some of the new ones.
            if (::ftruncate(fd, loadedFacts->size) == 0)
                ::fdatasync(fd);
            reportStopFailure(QString::fromLocal8Bit(std::strerror(error)));
        }
    }
    ::close(fd);
    return true;
}

void rewriteLogFile()
{
    QSaveFile file(logFileName);
    if (!file.open(QIODevice::WriteOnly)) {
        reportStopFailure(file.errorString());
        return;
    }
    LogSink sink(file.handle(), 0);
    sink.append(platform::byteOrderMark(logEncoding));
    QStringEncoder encoder = platform::encoderFor(logEncoding);
    if (loadedFile) {
        if (!copyLoadedLines(sink, encoder)) {
            // Nothing is replaced: the file keeps the lines that could not be read.
            reportStopFailure(loadedFile->errorString());
            return;
        }
        // An open file cannot be replaced on Windows.
        closeLoadedFile();
    }
    writeLines(sink, encoder, LogLines);
    sink.flush();
    releaseLogLines();
    if (const int error = sink.finish()) {
        file.cancelWriting();
        reportStopFailure(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    if (!file.commit())
        reportStopFailure(file.errorString());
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
    if (!appendLines())
        rewriteLogFile();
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
    loadedFacts = FileFacts::of(file->handle());
    loadedInForm = std::async(std::launch::async, inStopForm, file->handle(), logEncoding);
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
