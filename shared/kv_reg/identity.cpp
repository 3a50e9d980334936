/*
 * Works out the user name, machine name, network domain and local IP address from registry values
 * read through platform::registry(), and writes them as one login line to the log. The caller can
 * replace the user and the address through UserOverride and IpOverride. CurrentUser caches the
 * name it finds until ResetUserCache clears it.
 */
#include "shared/kv_reg/identity.h"

#include "platform/environment.h"
#include "platform/registry.h"
#include "shared/textfil.h"

#include <QLocale>

namespace kv_reg {

// Read by CurrentUser only while its cache is empty, so setting it later needs ResetUserCache to
// take effect.
QString UserOverride;
QString IpOverride;

namespace {

QString cachedUser;

const QString LogonKey = QStringLiteral("Network\\Logon");
const QString ComputerNameKey
    = QStringLiteral("System\\CurrentControlSet\\Control\\ComputerName\\ComputerName");
const QString ParametersKey
    = QStringLiteral("System\\CurrentControlSet\\Services\\TCPIP\\Parameters");
const QString InterfacesKey = ParametersKey + QStringLiteral("\\Interfaces");
const QString NoAddress = QStringLiteral("0.0.0.0");

// A value of a non-text type reads as `onError`.
QString readValue(const QString &key, const QString &name, const QString &onError = QString())
{
    const platform::RegText value = platform::registry().readText(key, name);
    switch (value.status) {
    case platform::RegText::Text:
        return value.text;
    case platform::RegText::ReadError:
        return onError;
    case platform::RegText::Missing:
        break;
    }
    return {};
}

} // namespace

QString CurrentUser()
{
    // The name is cached as found and upper-cased with the system locale on each return; when both
    // sources are empty, "BRUKER" is used.
    if (cachedUser.isEmpty())
        cachedUser = UserOverride.isEmpty() ? LogonUser() : UserOverride;
    if (cachedUser.isEmpty())
        cachedUser = QStringLiteral("BRUKER");
    return QLocale::system().toUpper(cachedUser);
}

void ResetUserCache()
{
    cachedUser.clear();
}

QString LogonUser()
{
    // While the Logon key exists, its Username value is used even when empty, and the platform
    // user name is not consulted.
    if (platform::registry().keyExists(LogonKey))
        return readValue(LogonKey, QStringLiteral("Username"));
    return platform::userName();
}

QString MachineName()
{
    return readValue(ComputerNameKey, QStringLiteral("ComputerName"));
}

QString NetworkDomain()
{
    const QString domain = readValue(ParametersKey, QStringLiteral("Domain"));
    // Domain comes first; DhcpDomain is used only when Domain is empty.
    return domain.isEmpty() ? readValue(ParametersKey, QStringLiteral("DhcpDomain")) : domain;
}

QString LocalIpAddress()
{
    if (!IpOverride.isEmpty())
        return IpOverride;
    if (NetworkDomain().isEmpty())
        return {};
    for (const QString &name : platform::registry().subkeys(InterfacesKey)) {
        const QString key = InterfacesKey + u'\\' + name;
        QString value = readValue(key, QStringLiteral("DhcpIPAddress"), NoAddress);
        if (value.isEmpty() || value == NoAddress)
            value = readValue(key, QStringLiteral("IPAddress"), NoAddress);
        if (!value.isEmpty() && value != NoAddress)
            return value;
    }
    // No interface has a usable address.
    return NoAddress;
}

void LogLoginLine()
{
    const QString user = LogonUser();
    const QString machine = MachineName();
    const QString domain = NetworkDomain();
    const QString address = LocalIpAddress();
    textfil::WriteLog(QStringLiteral("LOGIN: ") + user + QStringLiteral("  node: ") + machine + u'.'
                      + domain + QStringLiteral(" IP:") + address);
}

} // namespace kv_reg
