/*
 * Tests the registry views. MemoryRegistry is filled by the test, ScopedRegistry makes it what
 * registry() returns, and SystemRegistry is built from this machine's host name, domain and
 * network interfaces. A read returns a status with the text, which tells a text, a value of
 * another type and a missing value apart.
 */
#include "platform/registry.h"

#include <QHostAddress>
#include <QHostInfo>

#include <gtest/gtest.h>

using namespace platform;

namespace {
// The key under which these tests keep the domain and the interfaces, written with backslashes
// like any registry path.
const QString Tcpip = "System\\CurrentControlSet\\Services\\TCPIP\\Parameters";
}

TEST(MemoryRegistry, ReadsTextsByTheRegistrysRules)
{
    MemoryRegistry reg;
    reg.setValue(Tcpip, "Domain", MemoryRegistry::String, QString("firma.no") + QChar(0) + "rest");
    reg.setValue(Tcpip, "Path", MemoryRegistry::ExpandString, "%SystemRoot%\\spool");
    reg.setValue(Tcpip, "Number", MemoryRegistry::DWord, 7);
    reg.setValue(Tcpip, "List", MemoryRegistry::MultiString, QStringList { "a", "b" });
    reg.setValue(Tcpip, "Bytes", MemoryRegistry::Binary, QByteArray("ab"));

    // Key and value names match whatever their case and any backslashes at either end. A string is
    // cut at its first NUL, an expandable string comes back unexpanded, and each non-text type is
    // a read error with empty text.
    const struct
    {
        QString key, name;
        RegText::Status status;
        QString text;
    } cases[] = {
        { Tcpip, "Domain", RegText::Text, "firma.no" },
        { Tcpip.toUpper(), "domain", RegText::Text, "firma.no" },
        { "\\" + Tcpip.toLower() + "\\", "DOMAIN", RegText::Text, "firma.no" },
        { Tcpip, "Path", RegText::Text, "%SystemRoot%\\spool" },
        { Tcpip, "Number", RegText::ReadError, "" },
        { Tcpip, "List", RegText::ReadError, "" },
        { Tcpip, "Bytes", RegText::ReadError, "" },
        { Tcpip, "Missing", RegText::Missing, "" },
        { Tcpip + "\\Nothing", "Domain", RegText::Missing, "" },
    };
    for (const auto &c : cases) {
        const RegText read = reg.readText(c.key, c.name);
        EXPECT_EQ(read.status, c.status) << qPrintable(c.key + " " + c.name);
        EXPECT_EQ(read.text, c.text) << qPrintable(c.key + " " + c.name);
    }
}

TEST(MemoryRegistry, ListsSubkeysInTheOrderTheyWereAdded)
{
    MemoryRegistry reg;
    const QString interfaces = Tcpip + "\\Interfaces";
    // This key differs from the first only in case, so it is not added again and the first
    // spelling is kept; parents such as system\currentcontrolset exist without being added.
    reg.addKey(interfaces + "\\{B-second}");
    reg.addKey(interfaces + "\\{A-first}");
    reg.addKey(interfaces + "\\{b-SECOND}");
    EXPECT_EQ(reg.subkeys(interfaces.toLower()), QStringList({ "{B-second}", "{A-first}" }));
    EXPECT_TRUE(reg.keyExists("system\\currentcontrolset"));
    EXPECT_FALSE(reg.keyExists(Tcpip + "\\Other"));
    EXPECT_TRUE(reg.subkeys(Tcpip + "\\Other").isEmpty());
}

TEST(Registry, ScopedRegistryReplacesTheSystemViewForItsScope)
{
    MemoryRegistry reg;
    reg.setValue(Tcpip, "Domain", MemoryRegistry::String, "test.local");
    {
        ScopedRegistry scoped(reg);
        EXPECT_EQ(registry().readText(Tcpip, "Domain").text, "test.local");
    }
    // Once the scope ends, registry() no longer refers to this object.
    EXPECT_EQ(&registry() == &reg, false);
}

TEST(SystemRegistry, IsBuiltFromThisMachine)
{
    const SystemRegistry reg;
    EXPECT_EQ(reg.readText("System\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                           "ComputerName")
                  .text,
              QHostInfo::localHostName());
    EXPECT_EQ(reg.readText(Tcpip, "Domain").text, QHostInfo::localDomainName());
    EXPECT_FALSE(reg.keyExists("System\\CurrentControlSet\\Control\\Print\\Printers"));
    const QString interfaces = Tcpip + "\\Interfaces";
    EXPECT_TRUE(reg.keyExists(interfaces));
    // Every listed interface must be other than the loopback, and any address it has must be IPv4.
    for (const QString &name : reg.subkeys(interfaces)) {
        EXPECT_NE(name, "lo");
        const RegText ip = reg.readText(interfaces + "\\" + name, "IPAddress");
        if (ip.status == RegText::Text) {
            EXPECT_EQ(QHostAddress(ip.text).protocol(), QAbstractSocket::IPv4Protocol)
                << qPrintable(ip.text);
        }
    }
}
