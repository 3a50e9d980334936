#pragma once

#include <QString>

// Stand-ins for the Windows environment and process facts the system reads.
namespace platform {

// The system's texts use "\"; on this platform every such separator is this one.
inline constexpr QChar PathSep = u'/';

// Value of an environment variable; the empty text when it is not set.
QString envValue(const char *name);

// The user's home folder: HOME, else the user database's; empty when there is none.
QString homeFolder();
// Sets HOME to that folder when HOME names none, so that the desktop's folders, "~" and the
// tools the program starts all mean the same home as the program.
void adoptHomeFolder();
// APPDATA, else XDG_DATA_HOME, else the home folder + "/.local/share" (empty values count as
// unset). Empty when there is no home folder: the program then stops before writing anything.
QString appData();
QString userProfile(); // USERPROFILE, else the home folder
QString userName(); // USERNAME, else USER, else LOGNAME
// The name to log in with on another computer: userName(), else the account's name in the user
// database (a start from a service manager or a bare environment sets none of the variables).
QString loginName();
QString tempFolder(); // TEMP, else TMPDIR
QString winDir(); // WINDIR
// Whether a desktop session is there to show windows: DISPLAY or WAYLAND_DISPLAY is set and not
// empty.
bool hasDisplay();
// The address of the session's message bus: DBUS_SESSION_BUS_ADDRESS, else the bus socket in
// XDG_RUNTIME_DIR where there is one, also for a program the user's service manager started
// without a display; empty when there is none. Read anew each time: the session may change.
QString sessionBusAddress();
inline bool hasSessionBus()
{
    return !sessionBusAddress().isEmpty();
}

// What tells this machine from others that share a folder with it: /etc/machine-id, else
// /var/lib/dbus/machine-id, else the host name.
QString machineId();

// Full path of the running program file.
QString programFilePath();
// Folder of the running program, ending in PathSep. Tools started by the program live here.
QString programFolder();

} // namespace platform
