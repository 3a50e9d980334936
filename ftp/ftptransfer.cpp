#include "ftp/ftptransfer.h"

#include "ftp/ftpsettings.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "shared/Felles.h"
#include "shared/textfil.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace ftp {

QString FtpFolder;
qint32 FtpError = 0;

qint32 FtpFileSize(const QString &path)
{
    return Felles::FileSizeOf(path);
}

static qsizetype lastSeparator(const QString &path)
{
    return path.lastIndexOf(platform::PathSep);
}

static QString bareName(const QString &path)
{
    return path.mid(lastSeparator(path) + 1);
}

// The download's temporary file or the previous version: the file's name with another extension,
// or with it appended when the file already ends in it, so that neither is the file itself.
static QString besideFile(const QString &path, const QString &extension)
{
    const QString changed = Felles::ChangeExtension(path, extension);
    return changed == path ? path + u'.' + extension : changed;
}

// Whether anything stands under `path`, a link to nothing included.
static bool stands(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The first of `name`, then the same with ".1", ".2", ... before its extension, where nothing
// stands: the download fills only a file it created itself.
static QString unusedName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    QString candidate = name;
    for (int i = 1; stands(candidate); ++i)
        candidate = name.left(dot) + u'.' + QString::number(i) + name.mid(dot);
    return candidate;
}

// The progress bar holds 32-bit values; larger sizes and counts stop at its end.
static qint32 progressValue(qint64 value)
{
    return qint32(std::clamp<qint64>(value, 0, std::numeric_limits<qint32>::max()));
}

FtpTransfer::FtpTransfer(TransferView &view, FtpClient &client)
    : m_view(view)
    , m_client(client)
{
    m_connected = QObject::connect(&client, &FtpClient::connected, [this] { IdFTP1Connected(); });
    m_disconnected
        = QObject::connect(&client, &FtpClient::disconnected, [this] { IdFTP1Disconnected(); });
    m_work = QObject::connect(
        &client, &FtpClient::work,
        [this](FtpClient::Direction direction, qint64 count) { IdFTP1Work(direction, count); });
}

FtpTransfer::~FtpTransfer()
{
    QObject::disconnect(m_connected);
    QObject::disconnect(m_disconnected);
    QObject::disconnect(m_work);
}

void FtpTransfer::FormShow()
{
    m_view.setCaption(FtpServer);
    m_view.setFileName(QString());
}

void FtpTransfer::IdFTP1Connected()
{
    m_view.setStatusPanel(1, QStringLiteral("Tilkoblet"));
}

void FtpTransfer::IdFTP1Disconnected()
{
    m_view.setStatusPanel(1, QStringLiteral("Frakoblet"));
}

void FtpTransfer::IdFTP1Work(FtpClient::Direction, qint64 count)
{
    m_view.setProgressPosition(progressValue(count));
    m_view.setStatusPanel(0, QString::number(count));
}

void FtpTransfer::startSession(const QString &Filnavn)
{
    FtpError = 0;
    m_view.showWindow();
    m_view.setFileName(bareName(Filnavn));
}

void FtpTransfer::connectAndLog()
{
    EnsureFtpSettings();
    m_client.host = FtpServer;
    m_client.username = FtpUser;
    m_client.password = FtpPassword;
    textfil::WriteLog("FTP: Kobler til " + m_client.host + " som bruker " + m_client.username);
}

void FtpTransfer::SendFil(const QString &Filnavn)
{
    startSession(Filnavn);
    textfil::WriteLog("FTP: Starter ny sesjon for opplasting av " + Filnavn);
    m_view.setProgressPosition(0);
    const qint32 size = FtpFileSize(Filnavn);
    m_view.setProgressMaximum(progressValue(size));
    if (size < 0) {
        textfil::WriteLog(QStringLiteral("FTP: Kan ikke finne filstørrelse, avbryter."));
        m_view.hideWindow();
        return;
    }
    connectAndLog();
    try {
        m_client.Connect();
    } catch (const std::exception &) {
        textfil::WriteLog(QStringLiteral("FTP: Feil nr. 502, kunne ikke koble til"));
        FtpError = 502;
    }
    if (m_client.Connected()) {
        // An empty folder stays empty: the file goes under its bare name, where the download
        // looks for it in that state.
        if (!FtpFolder.isEmpty() && !FtpFolder.endsWith(u'/'))
            FtpFolder += u'/';
        try {
            m_client.Put(Filnavn, FtpFolder + bareName(Filnavn), false);
        } catch (...) {
            // The caller handles the failure; the next transfer must find the client closed.
            m_client.Disconnect();
            m_view.hideWindow();
            throw;
        }
        m_client.Disconnect();
        textfil::WriteLog(QStringLiteral("FTP: Kobler fra."));
    }
    m_view.hideWindow();
}

void FtpTransfer::HentFil(const QString &Filnavn)
{
    startSession(Filnavn);
    const QString folder = Filnavn.left(lastSeparator(Filnavn) + 1);
    textfil::WriteLog("FTP: Starter ny sesjon for nedlasting av " + m_view.fileName() + " til "
                      + folder);
    m_view.setProgressPosition(0);
    const QString remote = FtpFolder + bareName(Filnavn);
    const QString old = besideFile(Filnavn, QStringLiteral("old"));
    connectAndLog();
    m_view.repaintAll();
    try {
        m_client.Connect();
        const qint64 size = m_client.Size(remote);
        if (size == -1) {
            textfil::WriteLog("FTP: finner ikke filen " + remote + ", avbryter forbindelse");
            m_client.Disconnect();
            textfil::WriteLog("FTP: " + m_client.host + " frakoblet");
            return;
        }
        m_view.setProgressMaximum(progressValue(size));
        textfil::WriteLog("FTP: filstørrelse " + QString::number(size));
    } catch (const std::exception &) {
        textfil::WriteLog("FTP: Feil nr. 501, kunne ikke koble til " + m_client.host
                          + " med brukernavn " + m_client.username);
        FtpError = 501;
    }
    QString tmp;
    if (m_client.Connected()) {
        textfil::WriteLog("FTP: Tilkoblet, henter filen " + remote);
        tmp = unusedName(besideFile(Filnavn, QStringLiteral("tmp")));
        try {
            m_client.Get(remote, tmp, false, false);
        } catch (const std::exception &) {
            textfil::WriteLog("FTP: Feil nr. 500, kan ikke laste ned filen " + Filnavn
                              + ". Sjekk at filen ikke er i bruk.");
            FtpError = 500;
        }
        m_client.Disconnect();
        textfil::WriteLog(QStringLiteral("FTP: Kobler fra."));
    }
    m_view.hideWindow();
    if (tmp.isEmpty())
        return;
    if (FtpError == 0 && Felles::FileSizeOf(tmp) > 0)
        replaceLocalFile(Filnavn, tmp, old);
    else // a partial or empty download is of no use and must not pass for the file
        platform::deleteFile(tmp);
}

// The local file becomes the previous version and the download takes its name. Neither rename
// replaces an existing file, so a step that fails stops the replacement with the new content
// still in the temporary file.
void FtpTransfer::replaceLocalFile(const QString &Filnavn, const QString &tmp, const QString &old)
{
    const auto fail = [&](const QString &what) {
        textfil::WriteLog("FTP: Feil nr. 503, " + what + ". Den nye filen ligger i " + tmp);
        FtpError = 503;
    };
    const auto missing = [](int error) {
        return error == platform::ErrorFileNotFound || error == platform::ErrorPathNotFound;
    };

    // Without a local file nothing takes the previous version's place, so an older one stays.
    if (stands(Filnavn)) {
        // A read-only file is not deleted, as on Windows.
        const int error
            = platform::isReadOnly(old) ? platform::ErrorAccessDenied : platform::deleteFile(old);
        if (error == platform::ErrorSuccess)
            textfil::WriteLog("FTP: slettet midlertidig fil: " + old);
        else if (!missing(error))
            return fail("kunne ikke slette " + old);
    }

    int error = platform::renameFile(Filnavn, old);
    if (error == platform::ErrorSuccess)
        textfil::WriteLog("FTP: endret navn på " + Filnavn + " til " + old);
    else if (!missing(error))
        return fail("kunne ikke endre navn på " + Filnavn + " til " + old);

    error = platform::renameFile(tmp, Filnavn);
    if (error == platform::ErrorSuccess)
        textfil::WriteLog("FTP: endret navn på " + tmp + " til " + Filnavn);
    else
        fail("kunne ikke endre navn på " + tmp + " til " + Filnavn);
}

} // namespace ftp
