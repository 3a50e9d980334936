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
    kv_reg::SetSection(FtpSection);
    FtpServer = kv_reg::IniReadString(QStringLiteral("server"));
    FtpUser = kv_reg::IniReadString(QStringLiteral("username"));
    FtpPassword = Felles::UnscramblePassword(kv_reg::IniReadString(QStringLiteral("password")));
    kv_reg::ResetSection();
}

void WriteFtpDefaults()
{
    kv_reg::SetSection(FtpSection);
    kv_reg::IniWriteString(QStringLiteral("name"), QStringLiteral("Tavrolin FTP-server"));
    kv_reg::IniWriteString(QStringLiteral("server"), DefaultFtpHost);
    kv_reg::IniWriteString(QStringLiteral("folder"), QString());
    kv_reg::IniWriteString(QStringLiteral("username"), AnonymousUser);
    kv_reg::IniWriteString(QStringLiteral("password"),
                           Felles::ScramblePassword(DefaultFtpPassword));
    kv_reg::IniWriteInteger(QStringLiteral("port"), 21);
    kv_reg::ResetSection();
}

void EnsureFtpSettings()
{
    LoadFtpSettings();
    if (FtpServer.isEmpty()) {
        WriteFtpDefaults();
        ShowServerSetup(QStringLiteral("Oppsett FTP-server"), QStringLiteral("FTP"));
        LoadFtpSettings();
    }
    if (FtpUser.isEmpty())
        FtpUser = AnonymousUser;
    if (FtpPassword.isEmpty())
        FtpPassword = DefaultFtpPassword;
}

} // namespace ftp
