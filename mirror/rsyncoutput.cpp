#include "mirror/rsyncoutput.h"

#include "platform/fileops.h"

#include <QRegularExpression>

#include <cerrno>

namespace synk32 {

namespace {

qint64 digitsOf(QByteArrayView text)
{
    qint64 value = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            value = value * 10 + (c - '0');
    }
    return value;
}

// rsync creates a file under a temporary name beside it, ".NAME.XXXXXX"; the user knows NAME.
QString withoutTemporaryName(const QString &path)
{
    static const QRegularExpression temporary(
        QStringLiteral(R"re((^|/)\.([^/]+)\.[A-Za-z0-9]{6}$)re"));
    return QString(path).replace(temporary, QStringLiteral("\\1\\2"));
}

// The characters of the last name in `path` that a disk with Windows' rules refuses, shown as
// rsync shows a control character: \#ooo.
QString refusedCharacters(const QString &path)
{
    static const QRegularExpression escaped(QStringLiteral(R"re(\\#([0-7]{3}))re"));
    QString name = path.mid(path.lastIndexOf(u'/') + 1);
    for (QRegularExpressionMatch m = escaped.match(name); m.hasMatch();
         m = escaped.match(name, m.capturedStart() + 1)) {
        name.replace(m.capturedStart(), m.capturedLength(),
                     QChar(m.captured(1).toUShort(nullptr, 8)));
    }
    QString shown;
    for (const QChar c : platform::refusedByWindows(name)) {
        const bool control = c.unicode() < 0x20;
        shown += control ? QStringLiteral("\\#%1").arg(c.unicode(), 3, 8, QChar(u'0')) : QString(c);
    }
    return shown;
}

} // namespace

bool refusedOption(const QByteArray &errors, QByteArrayView option)
{
    const QByteArray said = option.toByteArray() + ": unknown option";
    for (const QByteArray &line : errors.split('\n')) {
        const QByteArray text = line.trimmed();
        if (text == "rsync: on remote machine: " + said || text == "rsync: " + said)
            return true;
    }
    return false;
}

QStringList progressOptions()
{
    return { QStringLiteral("--info=progress2,del1"), QStringLiteral("--no-inc-recursive") };
}

QString problemText(const QString &message, const platform::FileSystemTraits &target)
{
    // rsync: [sender] opendir "/src/locked" failed: Permission denied (13)
    // rsync: [receiver] write failed on "/dst/f": No space left on device (28)
    // file has vanished: "/src/f"
    static const QRegularExpression named(QStringLiteral(
        R"re(^(?:rsync: (?:\[(\w+)\] )?)?(.*?)"(.*)"(?:.*?: (.*?)(?: \((\d+)\))?)?$)re"));
    const QRegularExpressionMatch m = named.match(message);
    if (!m.hasMatch())
        return {};
    const QString action = m.captured(2);
    const QString path = action.startsWith(QStringLiteral("mkstemp"))
        ? withoutTemporaryName(m.captured(3))
        : m.captured(3);
    if (action.contains(QStringLiteral("vanished")))
        return QStringLiteral("%1: forsvant under kopieringen").arg(path);
    const int error = m.captured(5).toInt();
    const QString reason = platform::plainReason(error, m.captured(4));
    const bool reading = m.captured(1).compare(QStringLiteral("sender"), Qt::CaseInsensitive) == 0;
    // Drivers refuse such a name as missing (exFAT through FUSE), invalid or not permitted.
    if (!reading && target.windowsNames && (error == ENOENT || error == EINVAL || error == EPERM)) {
        if (const QString refused = refusedCharacters(path); !refused.isEmpty())
            return QStringLiteral("%1: navnet har tegn som disken ikke tillater: %2")
                .arg(path, refused);
    }
    return (reading ? QStringLiteral("%1: kunne ikke leses")
                    : QStringLiteral("%1: kunne ikke skrives"))
               .arg(path)
        + (reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason));
}

// "  3,000,000  19%  117.91MB/s    0:00:00 (xfr#1, to-chk=9/12)"; the part in brackets is
// missing while the first file is on its way.
bool RsyncOutput::readProgress(QByteArrayView line)
{
    const QByteArrayView text = line.trimmed();
    if (text.isEmpty() || text.front() < '0' || text.front() > '9')
        return false;
    const qsizetype percent = text.indexOf('%');
    const qsizetype blank = text.indexOf(' ');
    if (percent < 0 || blank < 0 || blank > percent)
        return false;
    m_progress.bytesCopied = digitsOf(text.first(blank));
    m_progress.bytesPercent = int(digitsOf(text.sliced(blank, percent - blank)));
    if (const qsizetype xfr = text.indexOf("xfr#"); xfr >= 0)
        m_progress.filesCopied = digitsOf(text.sliced(xfr, text.indexOf(',', xfr) - xfr));
    if (const qsizetype chk = text.indexOf("-chk="); chk >= 0) {
        const qsizetype slash = text.indexOf('/', chk);
        if (slash > chk) {
            m_progress.entriesTotal = digitsOf(text.sliced(slash + 1));
            m_progress.entriesChecked
                = m_progress.entriesTotal - digitsOf(text.sliced(chk, slash - chk));
        }
    }
    if (m_phase == Phase::Counting)
        m_phase = Phase::Copying;
    return true;
}

void RsyncOutput::outputLine(QByteArrayView line)
{
    if (line.isEmpty() || readProgress(line))
        return;
    if (line.startsWith("deleting ")) {
        ++m_progress.deleted;
        m_phase = Phase::Deleting;
        return;
    }
    if (line.startsWith("backed up ")) {
        ++m_backedUp;
        return;
    }
    // rsync skips what the options leave out: links, where the disk cannot store them.
    constexpr QByteArrayView skipped = "skipping non-regular file \"";
    if (!m_target.links && line.startsWith(skipped) && line.endsWith('"')) {
        addProblem(QStringLiteral("%1: er en lenke eller spesialfil, som disken ikke kan lagre, og "
                                  "ble ikke kopiert")
                       .arg(QString::fromLocal8Bit(line.sliced(skipped.size()).chopped(1))));
        return;
    }
    m_text += line;
    m_text += '\n';
}

void RsyncOutput::readOutput(QByteArrayView chunk)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        if (chunk[i] != '\r' && chunk[i] != '\n')
            continue;
        if (m_partOut.isEmpty()) {
            outputLine(chunk.sliced(start, i - start));
        } else {
            m_partOut += chunk.sliced(start, i - start);
            outputLine(m_partOut);
            m_partOut.clear();
        }
        start = i + 1;
    }
    m_partOut += chunk.sliced(start);
}

void RsyncOutput::errorLine(QByteArrayView line)
{
    const QString message = QString::fromLocal8Bit(line);
    const QString problem = problemText(message, m_target);
    if (problem.isEmpty())
        return;
    addProblem(problem);
    // rsync counts a file as transferred once it sends it, also when the sender cannot open it
    // or the receiver cannot create, write or rename it into place.
    static const QRegularExpression failedFile(
        QStringLiteral(R"re(^rsync: (?:\[sender\] send_files failed to open|)re"
                       R"re(\[receiver\] (?:mkstemp|write failed on|rename)) "([^"]*)")re"));
    if (const QRegularExpressionMatch m = failedFile.match(message); m.hasMatch())
        m_failedFiles.insert(withoutTemporaryName(m.captured(1)));
}

void RsyncOutput::addProblem(const QString &problem)
{
    // rsync may name one file more than once in a run.
    if (m_told.contains(problem))
        return;
    m_told.insert(problem);
    m_problems.add(problem);
}

void RsyncOutput::readErrors(QByteArrayView chunk)
{
    m_partErr += chunk;
    qsizetype end;
    while ((end = m_partErr.indexOf('\n')) >= 0) {
        errorLine(QByteArrayView(m_partErr).first(end));
        m_partErr.remove(0, end + 1);
    }
}

void RsyncOutput::finish()
{
    if (!m_partOut.isEmpty())
        outputLine(std::exchange(m_partOut, {}));
    if (!m_partErr.isEmpty())
        errorLine(std::exchange(m_partErr, {}));
}

RsyncRun rsyncRun(RsyncRun::End end, int code, const RsyncOutput &output)
{
    RsyncRun run;
    run.end = end;
    if (end == RsyncRun::Ended)
        run.code = code;
    static const QRegularExpression line(
        QStringLiteral("Number of regular files transferred: ([0-9][0-9,.']*)"));
    // A stopped rsync prints no statistics; its progress tells how far it came.
    const qint64 transferred = end == RsyncRun::Stopped
        ? output.progress().filesCopied
        : line.match(output.statsText())
              .captured(1)
              .remove(QRegularExpression(QStringLiteral("[^0-9]")))
              .toLongLong();
    run.copied = std::max<qint64>(transferred - output.filesFailed(), 0);
    run.backedUp = output.backedUp();
    run.progress = output.progress();
    run.problems = output.problems();
    return run;
}

} // namespace synk32
