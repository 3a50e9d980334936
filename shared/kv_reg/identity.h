#pragma once

#include <QString>

// Who runs the system and on which machine.
namespace kv_reg {

extern QString UserOverride;
extern QString IpOverride;

QString CurrentUser();
QString LogonUser();
QString MachineName();
QString NetworkDomain();
QString LocalIpAddress();
void LogLoginLine();

// Forgets the cached user name, as a new run starts without one.
void ResetUserCache();

} // namespace kv_reg
