/*
 * Holds the FTP login the transfers use in globals and loads it from the FTP section of the
 * settings. It can also write a default entry there and open the server dialog that the gui may
 * install, which happens when no server is set.
 */
#include "ftp/ftpsettings.h"

#include "shared/Felles.h"
#include "shared/kv_reg/settings.h"

namespace ftp {

const QString DefaultFtpHost = QStringLiteral("localhost");
const QString DefaultFtpPassword = QStringLiteral("gjest@tavrolin");

static const QString AnonymousUser = QStringLiteral("anonymous");

QString FtpServer = DefaultFtpHost;
QString FtpUser = AnonymousUser;
QString FtpPassword = DefaultFtpPassword;

// A function-local static is built on first use, so installing a dialog does not depend on the
// order of static initialisation.
static ServerSetupDialog &serverSetupDialog()
{
    static ServerSetupDialog dialog;
    return dialog;
}

void SetServerSetupDialog(ServerSetupDialog dialog)
{
    serverSetupDialog() = std::move(dialog);
}

void ShowServerSetup(const QString &caption, const QString &tag)
{
    if (serverSetupDialog())
        serverSetupDialog()(caption, tag);
}

void LoadFtpSettings()
{
    const kv_reg::ScopedSection section(FtpSection);
    FtpServer = kv_reg::read(kv_reg::keys::ServerHost);
    FtpUser = kv_reg::read(kv_reg::keys::ServerUser);
    // The file keeps the password scrambled, as WriteFtpDefaults writes it, while FtpPassword
    // holds it plain.
    FtpPassword = Felles::UnscramblePassword(kv_reg::read(kv_reg::keys::ServerPassword));
}

void WriteFtpDefaults()
{
    using namespace kv_reg::keys;
    const kv_reg::ScopedSection section(FtpSection);
    kv_reg::write(ServerName, QStringLiteral("Tavrolin FTP-server"));
    kv_reg::write(ServerHost, DefaultFtpHost);
    kv_reg::write(ServerFolder, QString());
    kv_reg::write(ServerUser, AnonymousUser);
    kv_reg::write(ServerPassword, Felles::ScramblePassword(DefaultFtpPassword));
    kv_reg::write(ServerPort, QStringLiteral("21"));
}

void EnsureFtpSettings()
{
    LoadFtpSettings();
    // An empty host means there is no entry, so the defaults are written and the dialog shown,
    // then read back so the user's edits count.
    if (FtpServer.isEmpty()) {
        WriteFtpDefaults();
        ShowServerSetup(QStringLiteral("Oppsett FTP-server"), QStringLiteral("FTP"));
        LoadFtpSettings();
    }
    // These fallbacks are not written to the settings.
    if (FtpUser.isEmpty())
        FtpUser = AnonymousUser;
    if (FtpPassword.isEmpty())
        FtpPassword = DefaultFtpPassword;
}

} // namespace ftp
