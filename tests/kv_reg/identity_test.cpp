/*
 * Tests the identity lookups: current user, logon user, network domain, local IP address and the
 * login log line. Each case fills an in-memory registry, which ScopedRegistry puts in place for
 * the scope, and sets or unsets USERNAME with ScopedEnv. The current user is cached for the run,
 * so every case sets the globals UserOverride and IpOverride and then calls ResetUserCache before
 * it looks anything up. The fixture clears the overrides and the cache both before and after each
 * test, and turns log capture off afterwards, so no test sees the state of another.
 */
#include "shared/kv_reg/identity.h"

#include "platform/registry.h"
#include "shared/textfil.h"
#include "tests/common/tempenv.h"
#include "tests/kv_reg/printing.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kv_reg;
using platform::MemoryRegistry;

namespace {

const QString Logon = "Network\\Logon";
const QString ComputerName = "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
const QString Parameters = "System\\CurrentControlSet\\Services\\TCPIP\\Parameters";
// Each interface is a subkey of this key, named here as Interfaces + "\\{X}". The walk below
// visits them in the order the registry lists them.
const QString Interfaces = Parameters + "\\Interfaces";

// Stores a value of the String type. Other cases use setValue with DWord, MultiString or
// ExpandString to show that only text values are taken.
void text(MemoryRegistry &r, const QString &key, const QString &name, const QString &value)
{
    r.setValue(key, name, MemoryRegistry::String, value);
}

void domain(MemoryRegistry &r)
{
    text(r, Parameters, "Domain", "firma.no");
}

class Identity : public ::testing::Test
{
protected:
    // Starts with no overrides and an empty cache, so the first CurrentUser of a test reads the
    // registry and the environment afresh.
    Identity()
    {
        UserOverride.clear();
        IpOverride.clear();
        ResetUserCache();
    }
    // Also switches log capture off and empties it, because LoginLine turns logging on.
    ~Identity() override
    {
        UserOverride.clear();
        IpOverride.clear();
        ResetUserCache();
        textfil::LogEnabled = false;
        textfil::LogLines.clear();
    }

    // USER and LOGNAME stand in for USERNAME when it is unset; keep them out of the way.
    ScopedEnv m_user { "USER" };
    ScopedEnv m_logname { "LOGNAME" };
};

} // namespace

// The table pins these rules. The user override wins and is upper-cased. With no Logon key,
// USERNAME is used. With a Logon key, only a String Username counts, and otherwise the result is
// "BRUKER". The domain falls back to DhcpDomain when Domain is empty or not a string. The IP
// override comes before the domain check.
TEST_F(Identity, LookupsAndTheAddressWalk)
{
    const struct
    {
        const char *what;
        std::function<void(MemoryRegistry &)> setup;
        const char *username; // nullptr: USERNAME unset
        QString userOverride;
        QString ipOverride;
        // A logonUser of "env" means the expected logon user is whatever USERNAME holds in that
        // case; the check below turns it into that value.
        QString currentUser, logonUser, domain, address;
    } cases[] = {
        { "override upper-cased, logon as found",
          [](MemoryRegistry &r) { text(r, Logon, "Username", "ola"); },
          "env",
          "kari",
          {},
          "KARI",
          "ola",
          "",
          "" },
        { "no logon key, no USERNAME",
          [](MemoryRegistry &) {},
          nullptr,
          {},
          {},
          "BRUKER",
          "",
          "",
          "" },
        { "no logon key: USERNAME, locale upper-casing",
          [](MemoryRegistry &) {},
          "åse",
          {},
          {},
          "ÅSE",
          "åse",
          "",
          "" },
        { "logon key without Username ignores USERNAME",
          [](MemoryRegistry &r) { r.addKey(Logon); },
          "ola",
          {},
          {},
          "BRUKER",
          "",
          "",
          "" },
        { "Username of a number type",
          [](MemoryRegistry &r) { r.setValue(Logon, "Username", MemoryRegistry::DWord, 7); },
          "ola",
          {},
          {},
          "BRUKER",
          "",
          "",
          "" },
        { "DhcpDomain when Domain is empty",
          [](MemoryRegistry &r) {
              // Domain is present but empty, so DhcpDomain is taken.
              text(r, Parameters, "Domain", "");
              text(r, Parameters, "DhcpDomain", "dhcp.lan");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "dhcp.lan",
          "0.0.0.0" },
        { "DhcpDomain when Domain is of a number type",
          [](MemoryRegistry &r) {
              r.setValue(Parameters, "Domain", MemoryRegistry::DWord, 1);
              text(r, Parameters, "DhcpDomain", "dhcp.lan");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "dhcp.lan",
          "0.0.0.0" },
        { "expandable domain unexpanded",
          [](MemoryRegistry &r) {
              // The ExpandString value is returned as stored, with the variable left in.
              r.setValue(Parameters, "Domain", MemoryRegistry::ExpandString, "%USERDOMAIN%");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "%USERDOMAIN%",
          "0.0.0.0" },
        { "no domain: no interface is looked at",
          [](MemoryRegistry &r) { text(r, Interfaces + "\\{A}", "IPAddress", "10.0.0.1"); },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "",
          "" },
        { "domain and no Interfaces key",
          domain,
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "firma.no",
          "0.0.0.0" },
        { "every interface unusable",
          [](MemoryRegistry &r) {
              domain(r);
              text(r, Interfaces + "\\{A}", "DhcpIPAddress", "0.0.0.0");
              r.setValue(Interfaces + "\\{B}", "DhcpIPAddress", MemoryRegistry::DWord, 5);
              // A MultiString IPAddress is skipped like the DWord DhcpIPAddress above it. Key {C}
              // has no values at all, and {D} has an empty text.
              r.setValue(Interfaces + "\\{B}", "IPAddress", MemoryRegistry::MultiString,
                         QStringList { "10.0.0.2" });
              r.addKey(Interfaces + "\\{C}");
              text(r, Interfaces + "\\{D}", "IPAddress", "");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "firma.no",
          "0.0.0.0" },
        { "static list of texts skipped, next interface's DHCP address",
          [](MemoryRegistry &r) {
              domain(r);
              text(r, Interfaces + "\\{A}", "DhcpIPAddress", "0.0.0.0");
              r.setValue(Interfaces + "\\{A}", "IPAddress", MemoryRegistry::MultiString,
                         QStringList { "10.0.0.2" });
              text(r, Interfaces + "\\{B}", "DhcpIPAddress", "10.0.0.7");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "firma.no",
          "10.0.0.7" },
        { "empty DHCP address, static text address",
          [](MemoryRegistry &r) {
              domain(r);
              text(r, Interfaces + "\\{A}", "DhcpIPAddress", "");
              text(r, Interfaces + "\\{A}", "IPAddress", "192.168.1.5");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "firma.no",
          "192.168.1.5" },
        { "DHCP address before the static one",
          [](MemoryRegistry &r) {
              domain(r);
              text(r, Interfaces + "\\{A}", "IPAddress", "192.168.1.5");
              text(r, Interfaces + "\\{A}", "DhcpIPAddress", "192.168.1.9");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "firma.no",
          "192.168.1.9" },
        { "listing order, not name order",
          [](MemoryRegistry &r) {
              domain(r);
              // {Z} is added before {A} and its address is the one expected, so the walk follows
              // the listing order and does not sort by name.
              text(r, Interfaces + "\\{Z}", "IPAddress", "10.9.9.9");
              text(r, Interfaces + "\\{A}", "IPAddress", "10.1.1.1");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "firma.no",
          "10.9.9.9" },
        { "comparison with 0.0.0.0 is exact",
          [](MemoryRegistry &r) {
              domain(r);
              text(r, Interfaces + "\\{A}", "DhcpIPAddress", "0.0.0.0 ");
              text(r, Interfaces + "\\{A}", "IPAddress", "10.1.1.1");
          },
          "ola",
          {},
          {},
          "OLA",
          "ola",
          "firma.no",
          "0.0.0.0 " },
        { "IP override returned unchanged, registry not read",
          [](MemoryRegistry &) {},
          "ola",
          {},
          "not an address",
          "OLA",
          "ola",
          "",
          "not an address" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh registry, so no value leaks from one case into the next.
        MemoryRegistry registry;
        c.setup(registry);
        platform::ScopedRegistry scoped(registry);
        // Both branches yield a ScopedEnv that must live until the end of the iteration. The
        // unique_ptr holds either the set form or the unset form.
        const auto username = c.username
            ? std::make_unique<ScopedEnv>("USERNAME", QString::fromUtf8(c.username))
            : std::make_unique<ScopedEnv>("USERNAME");
        UserOverride = c.userOverride;
        IpOverride = c.ipOverride;
        // Needed after setting the override. Without it, the user cached by the first case would
        // be returned for every later case.
        ResetUserCache();
        EXPECT_EQ(CurrentUser(), c.currentUser);
        EXPECT_EQ(LogonUser(), c.logonUser == "env" ? QString::fromUtf8(c.username) : c.logonUser);
        EXPECT_EQ(NetworkDomain(), c.domain);
        EXPECT_EQ(LocalIpAddress(), c.address);
    }
}

// Once CurrentUser has chosen a name, later override changes are ignored until ResetUserCache.
TEST_F(Identity, UserNameIsCachedForTheRun)
{
    MemoryRegistry registry;
    platform::ScopedRegistry scoped(registry);
    ScopedEnv username("USERNAME");
    // There is no Logon key and USERNAME is unset, so the fallback name is chosen and cached.
    EXPECT_EQ(CurrentUser(), "BRUKER");
    UserOverride = "kari";
    EXPECT_EQ(CurrentUser(), "BRUKER") << "BRUKER stays once chosen";

    ResetUserCache();
    // After the reset the override is read again and upper-cased. The next override is again
    // ignored, because the cache is filled.
    EXPECT_EQ(CurrentUser(), "KARI");
    UserOverride = "per";
    EXPECT_EQ(CurrentUser(), "KARI");
}

TEST_F(Identity, LoginLine)
{
    // Without this, LogLoginLine would not add to LogLines.
    textfil::LogEnabled = true;
    const struct
    {
        std::function<void(MemoryRegistry &)> setup;
        QString line;
    } cases[] = {
        { [](MemoryRegistry &r) {
             text(r, Logon, "Username", "ola");
             text(r, ComputerName, "ComputerName", "PC1");
             domain(r);
             text(r, Interfaces + "\\{A}", "IPAddress", "10.0.0.7");
         },
          "LOGIN: ola  node: PC1.firma.no IP:10.0.0.7" },
        { [](MemoryRegistry &r) { r.addKey(Logon); }, "LOGIN:   node: . IP:" },
    };
    // Set so that the log line shows it uses the logon user and not CurrentUser.
    UserOverride = "kari";
    for (const auto &c : cases) {
        MemoryRegistry registry;
        c.setup(registry);
        platform::ScopedRegistry scoped(registry);
        textfil::LogLines.clear();
        LogLoginLine();
        ASSERT_EQ(textfil::LogLines.size(), 1);
        // The line starts with a time stamp, so only its end is compared, anchored on the blank
        // before the text.
        EXPECT_TRUE(textfil::LogLines[0].endsWith(u' ' + c.line))
            << textfil::LogLines[0].toStdString();
    }
}
