#pragma once

#include "shared/kv_reg/settingkeys.h"

#include <QString>

#include <functional>

// The FTP server entry of the settings file and the login the transfers use, held for the run.
namespace ftp {

// The built-in server and anonymous-login password. Each is kept here only: the first values of
// FtpServer and FtpPassword, the default entry that WriteFtpDefaults writes, and the password
// that EnsureFtpSettings falls back to all read these.
// The host is the local machine, so a fresh installation never reaches out on its own; the user
// names the real server in the dialog that the first transfer opens.
extern const QString DefaultFtpHost; // "localhost"
extern const QString DefaultFtpPassword; // "gjest@tavrolin"

inline const QString FtpSection = kv_reg::keys::ServerSection(u"FTP");

extern QString FtpServer; // starts as DefaultFtpHost
extern QString FtpUser; // starts as "anonymous"
extern QString FtpPassword; // plain text; starts as DefaultFtpPassword

void LoadFtpSettings();
void WriteFtpDefaults();
// Loads the settings; when no server is set, writes the defaults and lets the user edit them in
// the server dialog once. An empty user name or password falls back in memory only.
void EnsureFtpSettings();

// The server dialog lives in the gui library; it installs itself here so this module never
// depends on widgets. Without one installed, ShowServerSetup does nothing.
using ServerSetupDialog = std::function<void(const QString &caption, const QString &tag)>;
void SetServerSetupDialog(ServerSetupDialog dialog);
void ShowServerSetup(const QString &caption, const QString &tag);

} // namespace ftp
