/*
 * Reads a mirror on another computer through the FolderLister interface that MirrorHistory reads
 * through. open connects over one SSH session, puts an unknown host key to the caller, and pulls
 * the mark, the runs' added lists and the restores' marks into a temporary folder; readable then
 * maps a server path into that folder. Each folder asked for afterwards costs one rsync
 * --list-only, parsed by listedEntries and kept under a mutex, so later reads and facts in it need
 * no new login. readMirror picks this reader or a local one from the text.
 */
#include "mirror/remotelister.h"

#include "mirror/moments.h"
#include "mirror/rsyncoutput.h"
#include "mirror/runfolder.h"
#include "mirror/targetmark.h"

#include <QDir>
#include <QRegularExpression>

namespace synk32 {

namespace {

// A partial transfer whose error names a missing path or a non-folder: the path asked for is not
// there, which is told apart from a read that broke.
bool missing(const ToolRun &run)
{
    return run.code == RsyncPartialTransfer
        && (run.err.contains("No such file or directory") || run.err.contains("Not a directory"));
}

} // namespace

QList<ListedEntry> listedEntries(const QByteArray &out)
{
    // Captures the type letter of the permissions, the grouped size, the date and time, and the
    // rest of the line as the still escaped name.
    static const QRegularExpression line(
        QStringLiteral("^(\\S)\\S* +([0-9,.]+) (\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d) (.*)$"));
    QList<ListedEntry> entries;
    // A newline in a name comes as \#012, so a line is one entry; a link's target is left out,
    // as rsync shows it only with --links.
    for (const QByteArray &text : out.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(text));
        if (!m.hasMatch())
            continue;
        // The name is cut from the raw bytes: Latin-1 gives one character per byte, so the
        // capture's start is the same offset there, and unescapedName gets the bytes as rsync sent
        // them.
        const QString name = unescapedName(QByteArrayView(text).sliced(m.capturedStart(4)));
        if (name == u".")
            continue;
        const QChar type = m.captured(1).at(0);
        QString digits = m.captured(2);
        // Either sign may group the digits: "4,096" becomes "4096", read as 4096.
        digits.remove(u',').remove(u'.');
        const QDateTime time
            = QDateTime::fromString(m.captured(3), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        entries.push_back({ name,
                            type == u'd'       ? ListedEntry::Folder
                                : type == u'l' ? ListedEntry::Link
                                               : ListedEntry::File,
                            digits.toLongLong(), time.toSecsSinceEpoch() });
    }
    return entries;
}

// A missing flag is replaced by one that stays false; m_cancelled is declared before m_session, so
// it is set when the session takes a reference to it.
RemoteLister::RemoteLister(const RemoteTarget &target,
                           std::shared_ptr<const std::atomic<bool>> cancelled)
    : m_cancelled(cancelled ? std::move(cancelled)
                            : std::make_shared<const std::atomic<bool>>(false))
    , m_session(target, *m_cancelled)
{ }

std::shared_ptr<const RemoteLister>
RemoteLister::open(const RemoteTarget &target, const SshSession::TrustQuestion &trust,
                   QString *error, std::shared_ptr<const std::atomic<bool>> cancelled)
{
    auto lister = std::make_shared<RemoteLister>(target, std::move(cancelled));
    bool refused = false;
    QString failed = lister->m_session.open([&](const QString &host, const QStringList &prints) {
        // Refused when there is no question to ask, or its answer is no.
        refused = !trust || !trust(host, prints);
        return !refused;
    });
    // A refused key outranks the session's own text; cancelling and a missing temporary folder are
    // checked only where the session opened.
    if (refused)
        failed = QStringLiteral("serveren %1 er ikke kjent for denne maskinen, og nøkkelen dens "
                                "ble ikke godtatt; åpne speilet i vinduet Gjenopprett og svar ja "
                                "hvis fingeravtrykket stemmer med det serverens ansvarlige oppgir")
                     .arg(target.host);
    else if (failed.isEmpty() && *lister->m_cancelled)
        failed = QStringLiteral("avbrutt");
    else if (failed.isEmpty() && !lister->m_small.isValid())
        failed = QStringLiteral("finner ingen midlertidig mappe: ") + lister->m_small.errorString();
    if (failed.isEmpty()) {
        // The server's root becomes empty, so root + "/" is "/" rather than "//".
        const QString root = target.path == u"/" ? QString() : target.path;
        const QString versions = u'/' + VersionsName + u'/';
        // Keeps only the top mark, the versions folder, the added-lists folder with its files, and
        // each run folder with its restore mark; --prune-empty-dirs drops folders these rules left
        // empty.
        const ToolRun fetched = lister->m_session.rsync(
            { QStringLiteral("--recursive"), QStringLiteral("--prune-empty-dirs"),
              QStringLiteral("--include=/") + MarkName, QStringLiteral("--include=") + versions,
              QStringLiteral("--include=") + versions + AddedListsName + u'/',
              QStringLiteral("--include=") + versions + AddedListsName + QStringLiteral("/*"),
              QStringLiteral("--include=") + versions + QStringLiteral("*/"),
              QStringLiteral("--include=") + versions + QStringLiteral("*/") + RestoreMarkName,
              QStringLiteral("--exclude=*"), lister->m_session.remote(root + u'/'),
              lister->m_small.path() + u'/' });
        if (missing(fetched))
            failed = QStringLiteral("speilet %1 finnes ikke på serveren %2")
                         .arg(target.path, target.host);
        else if (!fetched.ok())
            failed
                = QStringLiteral("speilet kunne ikke leses: %1").arg(lister->failureText(fetched));
    }
    if (!failed.isEmpty()) {
        if (error)
            *error = failed;
        return nullptr;
    }
    return lister;
}

QString RemoteLister::failureText(const ToolRun &run) const
{
    const QString host = m_session.target().host;
    // rsync's exit codes for a broken link get one plain sentence instead of its error text.
    if (QList<int> { RsyncSocketIo, RsyncProtocolStream, RsyncTimeout, RsyncConnectTimeout,
                     RsyncRemoteShellFailed }
            .contains(run.code))
        return QStringLiteral("forbindelsen til serveren %1 ble brutt").arg(host);
    QString last;
    // The last non-empty line of rsync's error output is taken as its reason.
    for (const QByteArray &line : run.err.split('\n')) {
        if (!line.trimmed().isEmpty())
            last = QString::fromLocal8Bit(line.trimmed());
    }
    return QStringLiteral("serveren %1 svarte: %2")
        .arg(host, last.isEmpty() ? QStringLiteral("rsync ga ingen grunn") : last);
}

RemoteLister::Read RemoteLister::read(const QString &folder) const
{
    {
        // The lock is let go before rsync runs, so other threads read on meanwhile; two asking for
        // one folder at once may both list it, the later insert replacing the earlier.
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_read.constFind(folder); found != m_read.cend())
            return *found;
    }
    const ToolRun listed
        = m_session.rsync({ QStringLiteral("--list-only"),
                            m_session.remote(folder == u"/" ? folder : folder + u'/') });
    Read result;
    result.listing = listed.ok() ? Listing::Read
        : missing(listed)        ? Listing::Missing
                                 : Listing::Incomplete;
    // Entries are parsed even from a broken listing: what came before the break is still given.
    result.entries = listedEntries(listed.out);
    // A folder the link broke in is read again when asked again.
    if (result.listing != Listing::Incomplete) {
        const std::lock_guard lock(m_mutex);
        m_read.insert(folder, result);
    }
    return result;
}

Listing RemoteLister::entries(const QString &folder,
                              const std::function<bool(const ListedEntry &)> &each) const
{
    const Read found = read(folder);
    for (const ListedEntry &entry : found.entries) {
        if (!each(entry))
            break;
    }
    return found.listing;
}

std::optional<ListedEntry> RemoteLister::facts(const QString &path) const
{
    // The parent folder is listed: "/m/x/f" looks for "f" in "/m/x", "/f" in "/". A path without a
    // slash has no parent.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const QString name = path.mid(slash + 1);
    for (const ListedEntry &entry :
         read(slash == 0 ? QStringLiteral("/") : path.left(slash)).entries) {
        if (entry.name == name)
            return entry;
    }
    return std::nullopt;
}

QString RemoteLister::readable(const QString &path) const
{
    const QString root = m_session.target().path == u"/" ? QString() : m_session.target().path;
    const QString clean = QDir::cleanPath(path);
    // Only the target and paths below it map: with target "/m", "/m/a/../b" cleans to "/m/b" and
    // gives the temporary folder + "/b"; with target "/" every absolute path maps.
    if (clean != m_session.target().path && !clean.startsWith(root + u'/'))
        return {};
    return m_small.path() + clean.mid(root.size());
}

MirrorHistory readMirror(const QString &text, const SshSession::TrustQuestion &trust,
                         QString *error, std::shared_ptr<const std::atomic<bool>> cancelled)
{
    // Both failures return empty moments with `error` set by the call that failed.
    if (!looksRemote(text))
        return MirrorHistory::read(text);
    const std::optional<RemoteTarget> target = parseRemoteTarget(text, error);
    if (!target)
        return {};
    std::shared_ptr<const RemoteLister> lister
        = RemoteLister::open(*target, trust, error, std::move(cancelled));
    if (!lister)
        return {};
    return MirrorHistory::read(target->path, std::move(lister));
}

} // namespace synk32
