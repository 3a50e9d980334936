#include "shared/logstore.h"

#include "platform/descriptor.h"
#include "platform/fileops.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace textfil {

namespace {

// The write-back reads, encodes and writes the log in pieces of this many bytes.
constexpr qsizetype LogPieceBytes = 1024 * 1024;

// What identifies the log file as the load found it: the very file, its size and its change time.
// The modification time goes into the note of its form (below).
struct FileFacts
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed = {};
    timespec modified = {};

    static std::optional<FileFacts> of(int fd)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        return FileFacts { st.st_dev, st.st_ino, st.st_size, st.st_ctim, st.st_mtim };
    }
    bool operator==(const FileFacts &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// A log whose form the stop has seen carries a note of the size and the modification time it
// had then: while it still has them, nobody has written to it since, and its form is known
// without reading it again. Any other writer moves the time.
constexpr char FormNoteName[] = "user.tavrolin.loggform";

QByteArray formNote(const FileFacts &facts, platform::TextEncoding encoding)
{
    return QByteArray::number(int(encoding)) + ' ' + QByteArray::number(qint64(facts.size)) + ' '
        + QByteArray::number(qint64(facts.modified.tv_sec)) + '.'
        + QByteArray::number(qint64(facts.modified.tv_nsec));
}

bool isUtf16(platform::TextEncoding encoding)
{
    return encoding == platform::TextEncoding::Utf16LE
        || encoding == platform::TextEncoding::Utf16BE;
}

// The whole file, its mark included.
bool readWhole(QFile &file, QByteArray &bytes)
{
    if (!file.seek(0))
        return false;
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

void reportStopFailure(const QString &path, const QString &reason)
{
    std::fprintf(stderr, "Loggfilen ble ikke skrevet: %s (%s)\n", qUtf8Printable(path),
                 qUtf8Printable(reason));
}

// The stop's output, collected into pieces that a thread of its own writes to the file while the
// next piece is encoded: the encoding does not wait for the disk, nor the disk for the encoding.
// The disk's write-back of each piece starts at once, so the sync at the end has little left to
// wait for.
class LogSink
{
public:
    LogSink(int fd, qint64 offset)
        : m_fd(fd)
        , m_offset(offset)
        , m_piece(LogPieceBytes, Qt::Uninitialized)
        , m_writer([this] { writePieces(); })
    { }
    // Every piece handed over is written before the sink goes.
    ~LogSink() { stopWriter(); }
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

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
        std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
        m_used += bytes.size();
    }

    // Hands what is collected to the writer.
    void flush()
    {
        if (m_used == 0)
            return;
        std::unique_lock lock(m_mutex);
        // A few pieces in flight keep the disk busy; more would only take memory.
        m_changed.wait(lock, [this] { return m_queue.size() < 2; });
        m_piece.truncate(m_used);
        m_queue.push_back(std::exchange(m_piece, QByteArray()));
        if (!m_spare.isEmpty())
            m_piece = std::exchange(m_spare, QByteArray());
        lock.unlock();
        m_changed.notify_all();
        if (m_piece.isEmpty())
            m_piece = QByteArray(LogPieceBytes, Qt::Uninitialized);
        m_piece.resize(std::max(m_piece.capacity(), LogPieceBytes));
        m_used = 0;
    }
    // Writes the rest and syncs the file's data; the errno of the first failure, else 0.
    int finish()
    {
        flush();
        stopWriter();
        if (m_error == 0 && ::fdatasync(m_fd) != 0)
            m_error = errno;
        return m_error;
    }

private:
    void stopWriter()
    {
        if (!m_writer.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_writer.join();
    }

    void writePieces()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            QByteArray piece = std::move(m_queue.front());
            lock.unlock();
            writeOut(piece);
            lock.lock();
            m_queue.pop_front();
            m_spare = std::move(piece);
            m_changed.notify_all();
        }
    }

    // On the writer's thread; m_error is read only after it has ended.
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

    const int m_fd;
    qint64 m_offset; // the writer's
    QByteArray m_piece; // being filled
    qsizetype m_used = 0;
    int m_error = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue; // handed over; the front is being written
    QByteArray m_spare; // written, to be filled again
    bool m_stop = false;
    std::thread m_writer;
};

// `line` copied to `out` a byte a character, with CR LF, where it is all ASCII; else null. With
// no branch in the loop the compiler copies many characters at a time, several times faster
// than the encoder, which a log's lines nearly always leave nothing to do for.
char *appendAsciiLine(char *out, QStringView line)
{
    const char16_t *in = line.utf16();
    const qsizetype size = line.size();
    char16_t all = 0;
    for (qsizetype i = 0; i < size; ++i) {
        out[i] = char(in[i]);
        all |= in[i];
    }
    if (all >= 0x80)
        return nullptr;
    out[size] = '\r';
    out[size + 1] = '\n';
    return out + size + 2;
}

void writeLines(LogSink &sink, QStringEncoder &encoder, platform::TextEncoding encoding,
                const QStringList &lines)
{
    const bool asciiAsIs = platform::writesAsciiAsIs(encoding);
    for (const QString &line : lines) {
        char *out = sink.room(std::max(encoder.requiredSpace(line.size() + 2), line.size() + 2));
        if (char *end = asciiAsIs ? appendAsciiLine(out, line) : nullptr) {
            sink.filled(end);
            continue;
        }
        out = platform::appendEncoded(encoder, out, line);
        sink.filled(encoder.appendToBuffer(out, u"\r\n"));
    }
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
bool copyLoadedLines(QFile &file, platform::TextEncoding encoding, LogSink &sink,
                     QStringEncoder &encoder)
{
    if (isUtf16(encoding)) {
        QByteArray bytes;
        if (!readWhole(file, bytes))
            return false;
        writeLines(sink, encoder, encoding, platform::decodeLines(bytes).lines);
        return true;
    }
    if (!file.seek(platform::byteOrderMark(encoding).size()))
        return false;
    QByteArray piece(LogPieceBytes, Qt::Uninitialized);
    // A CR that ends one piece is held back for the next, where its LF may be.
    qsizetype held = 0;
    bool lineOpen = false;
    for (;;) {
        const qint64 got = file.read(piece.data() + held, piece.size() - held);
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

// Whether the file is already as the write-back writes it. Reads at its own positions, so it may
// run beside the other reads of the file.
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

} // namespace

struct LogStore::Loaded
{
    explicit Loaded(const QString &path)
        : file(path)
    { }
    // The form check reads through the file's descriptor.
    ~Loaded()
    {
        if (inForm.valid())
            inForm.wait();
    }

    QFile file;
    // What identifies the file as the load found it; unset when it could not be learned.
    std::optional<FileFacts> facts;
    // Finding out whether the file is in the write-back's form reads the whole file, and only the
    // write-back needs the answer, so the check runs beside the rest of the run.
    std::future<bool> inForm;
};

LogStore::LogStore() = default;
LogStore::~LogStore() = default;

bool LogStore::load(const QString &path)
{
    dropLoaded();
    auto loaded = std::make_unique<Loaded>(path);
    QByteArray start;
    if (loaded->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        start = loaded->file.read(3);
    if (!loaded->file.isOpen() || loaded->file.error() != QFileDevice::NoError) {
        m_keepFile = !platform::isMissingError(platform::statError(path));
        return false;
    }
    m_encoding = platform::detectEncoding(start);
    const int fd = loaded->file.handle();
    loaded->facts = FileFacts::of(fd);
    if (loaded->facts
        && platform::fileNote(fd, FormNoteName) == formNote(*loaded->facts, m_encoding)) {
        std::promise<bool> known;
        known.set_value(true);
        loaded->inForm = known.get_future();
    } else {
        loaded->inForm = std::async(std::launch::async, inStopForm, fd, m_encoding);
    }
    m_loaded = std::move(loaded);
    return true;
}

QStringList LogStore::loadedLines()
{
    QByteArray bytes;
    if (!m_loaded || !readWhole(m_loaded->file, bytes))
        return {};
    return platform::decodeLines(bytes).lines;
}

void LogStore::writeBack(const QString &path, QStringList lines)
{
    if (m_keepFile)
        reportStopFailure(path, QStringLiteral("kunne ikke leses ved oppstart"));
    // The read-only attribute protects the file from being replaced, as it would on Windows.
    else if (platform::isReadOnly(path))
        reportStopFailure(path, QStringLiteral("skrivebeskyttet"));
    else if (!appendLines(path, lines))
        rewrite(path, lines);
    dropLoaded();
}

void LogStore::clear()
{
    dropLoaded();
    m_encoding = platform::TextEncoding::Ansi;
}

void LogStore::dropLoaded()
{
    m_loaded.reset();
    m_keepFile = false;
}

// When the file is the one loaded, unchanged since and already as the write-back writes it, only
// the new lines are added: the old lines are never written again, and a crash can cost no more
// than part of the last new line. False when the whole file is to be written.
bool LogStore::appendLines(const QString &path, QStringList &lines)
{
    if (!m_loaded || !m_loaded->facts)
        return false;
    const platform::Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd.isOpen())
        return false;
    // The check read the file during the run: facts still those of the load show that the lines
    // it read are the ones that stay.
    const FileFacts &loadedFacts = *m_loaded->facts;
    if (!m_loaded->inForm.get() || FileFacts::of(fd.get()) != loadedFacts)
        return false;
    if (!lines.isEmpty()) {
        LogSink sink(fd.get(), loadedFacts.size);
        QStringEncoder encoder = platform::encoderFor(m_encoding);
        writeLines(sink, encoder, m_encoding, lines);
        sink.flush();
        const auto released = letGo(std::move(lines));
        if (const int error = sink.finish()) {
            // The file goes back to its old lines, rather than keep some of the new ones.
            if (::ftruncate(fd.get(), loadedFacts.size) == 0)
                ::fdatasync(fd.get());
            reportStopFailure(path, QString::fromLocal8Bit(std::strerror(error)));
            return true;
        }
    }
    // The old lines were seen in the form, and the new ones are written in it.
    if (const std::optional<FileFacts> now = FileFacts::of(fd.get()))
        platform::setFileNote(fd.get(), FormNoteName, formNote(*now, m_encoding));
    return true;
}

void LogStore::rewrite(const QString &path, QStringList &lines)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reportStopFailure(path, file.errorString());
        return;
    }
    LogSink sink(file.handle(), 0);
    sink.append(platform::byteOrderMark(m_encoding));
    QStringEncoder encoder = platform::encoderFor(m_encoding);
    if (m_loaded) {
        if (!copyLoadedLines(m_loaded->file, m_encoding, sink, encoder)) {
            // Nothing is replaced: the file keeps the lines that could not be read.
            reportStopFailure(path, m_loaded->file.errorString());
            return;
        }
        // An open file cannot be replaced on Windows.
        m_loaded.reset();
    }
    writeLines(sink, encoder, m_encoding, lines);
    sink.flush();
    const auto released = letGo(std::move(lines));
    if (const int error = sink.finish()) {
        file.cancelWriting();
        reportStopFailure(path, QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    // Replacing the old file frees its blocks and its pages in the cache, which takes about as
    // long as the sync. Held open, the file gives them back only when it is let go, after the new
    // file is in place, and by a process nobody waits for: not the program's end.
    platform::Descriptor replaced(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.commit())
        reportStopFailure(path, file.errorString());
    else
        platform::closeDetached(std::move(replaced));
}

std::future<void> LogStore::letGo(QStringList lines)
{
    return std::async(
        std::launch::async,
        [](QStringList lines) {
            lines = QStringList();
            // What the lines took goes back to the system now, not page by page at the exit.
            ::malloc_trim(0);
        },
        std::move(lines));
}

} // namespace textfil
