#include "mirror/remotelister.h"
#include "mirror/restorestage.h"
#include "mirror/rsyncoutput.h"
#include "mirror/targetmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace synk32 {

namespace {

class ServerStage : public RestoreStage
{
public:
    ServerStage(const RemoteLister &server, const MirrorHistory &history)
        : m_server(server)
        , m_history(history)
    { }
    ~ServerStage() override
    {
        m_folder.reset();
        // Another restore of this process may still fetch into its own folder there.
        if (!m_staging.isEmpty())
            QDir().rmdir(m_staging);
    }

    bool fetch(QList<MomentFile> &files, const QString &place, RestoreResult &result,
               const std::atomic<bool> &cancelled) override
    {
        const SshSession &session = m_server.session();
        const QString host = session.target().host;
        // On the place's disk, so that a large restore needs no room elsewhere; it goes when the
        // restore ends, and one that a killed restore left goes at the next one.
        QDir().mkpath(place);
        removeLeftovers(place);
        m_staging = place + u'/' + stagingName();
        QDir().mkdir(m_staging);
        m_folder = std::make_unique<QTemporaryDir>(m_staging + QStringLiteral("/XXXXXX"));
        const QString root = m_history.mirror() == u"/" ? QString() : m_history.mirror();
        const QString fetched = m_folder->path() + QStringLiteral("/hentet");
        QByteArray list;
        for (const MomentFile &file : std::as_const(files))
            list += QFile::encodeName(file.content.mid(root.size() + 1)) + '\0';
        QFile listFile(m_folder->path() + QStringLiteral("/liste"));
        QString why; // why the files that did not come, did not
        if (!m_folder->isValid() || !QDir().mkpath(fetched) || !QDir().mkpath(versions())
            || !listFile.open(QIODevice::WriteOnly) || listFile.write(list) != list.size()
            || !listFile.flush()) {
            result.notRestored += files.size();
            result.problems << QStringLiteral("en midlertidig mappe for filene fra serveren %2 "
                                              "kunne ikke lages i %1; velg «Gjenopprett til...» "
                                              "og en mappe du kan skrive i, på en disk med plass")
                                   .arg(place, host);
            return false;
        }
        // What a later restore keeps must not take the name of a run on the server.
        for (const Moment &moment : m_history.moments())
            QDir().mkpath(versions() + u'/' + moment.name);
        const ToolRun run = session.rsync({ QStringLiteral("--files-from=") + listFile.fileName(),
                                            QStringLiteral("--from0"), QStringLiteral("--links"),
                                            QStringLiteral("--perms"), QStringLiteral("--times"),
                                            session.remote(root + u'/'), fetched + u'/' },
                                          cancelled);
        if (run.cancelled) {
            result.cancelled = true;
            return false;
        }
        // Code 23: a version that is gone, which the restore names as such.
        if (!run.ok() && run.code != RsyncPartialTransfer)
            why = m_server.failureText(run);
        QList<MomentFile> brought;
        for (MomentFile file : std::as_const(files)) {
            const QString copy = fetched + u'/' + file.content.mid(root.size() + 1);
            const QFileInfo info(copy);
            if (why.isEmpty() || info.exists() || info.isSymLink()) {
                file.content = copy;
                brought << file;
            } else {
                ++result.notRestored;
                result.problems << QStringLiteral("%1: ble ikke gjenopprettet, for %2; prøv igjen")
                                       .arg(file.path, why);
            }
        }
        files = brought;
        return true;
    }

    QString versions() const override { return m_folder->path() + QStringLiteral("/versjoner"); }

    QString publish(const QString &runFolder, RestoreResult &result,
                    const std::atomic<bool> &cancelled) override
    {
        const SshSession &session = m_server.session();
        const QStringList args { QStringLiteral("--mkpath"),
                                 QStringLiteral("--recursive"),
                                 QStringLiteral("--links"),
                                 QStringLiteral("--perms"),
                                 QStringLiteral("--times"),
                                 runFolder,
                                 session.remote(m_history.mirror() + u'/' + VersionsName + u'/') };
        // The kept copy must be on the server's disk before the file here is replaced. An rsync
        // there older than --fsync refuses it: the copy then goes as before, and the user hears.
        ToolRun run;
        if (!m_withoutSync)
            run = session.rsync(QStringList { QStringLiteral("--fsync") } + args, cancelled);
        if (!m_withoutSync && !run.ok() && !run.cancelled && refusedOption(run.err, "--fsync")) {
            m_withoutSync = true;
            result.problems << QStringLiteral(
                                   "rsync på serveren %1 er for gammel til å skrive det som ble "
                                   "tatt vare på, helt til disken før filene her ble erstattet "
                                   "(--fsync); går strømmen på serveren like etter, kan det være "
                                   "borte. Be den som har ansvar for serveren, oppdatere rsync")
                                   .arg(session.target().host);
        }
        if (m_withoutSync && !run.ok())
            run = session.rsync(args, cancelled);
        if (run.ok())
            return {};
        if (run.cancelled)
            return QStringLiteral("avbrutt før det kom over til serveren %1")
                .arg(session.target().host);
        return m_server.failureText(run);
    }

private:
    const RemoteLister &m_server;
    const MirrorHistory &m_history;
    bool m_withoutSync = false; // the server's rsync refused --fsync
    QString m_staging;
    std::unique_ptr<QTemporaryDir> m_folder;
};

} // namespace

std::unique_ptr<RestoreStage> serverStage(const RemoteLister &server, const MirrorHistory &history)
{
    return std::make_unique<ServerStage>(server, history);
}

} // namespace synk32
