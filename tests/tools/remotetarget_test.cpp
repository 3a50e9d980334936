#include "mirror/remotetarget.h"

#include <gtest/gtest.h>

using namespace synk32;

TEST(RemoteTarget, WrittenAsRsyncOrAsAnSshAddressEachHasOneText)
{
    struct Case
    {
        const char *written;
        const char *user;
        const char *host;
        int port;
        const char *path;
        const char *text;
    };
    // A trailing '/' is dropped except from "/" alone. Port 0 means no port, and port 22 becomes
    // 0, so such a target prints in rsync form. The scheme may be written in any case. An IPv6
    // host loses its brackets in `host` and gets them back in text(). Quotes, ';' and "$(...)"
    // stay in the path unchanged.
    const Case cases[] = {
        { "kari@nas:/backup/kari", "kari", "nas", 0, "/backup/kari", "kari@nas:/backup/kari" },
        { "nas:/backup/", "", "nas", 0, "/backup", "nas:/backup" },
        { "nas:/", "", "nas", 0, "/", "nas:/" },
        { "ssh://kari@nas:2222/backup/kari/", "kari", "nas", 2222, "/backup/kari",
          "ssh://kari@nas:2222/backup/kari" },
        // Port 22 is ssh's own: the shorter text.
        { "SSH://kari@nas:22/b", "kari", "nas", 0, "/b", "kari@nas:/b" },
        { "ssh://nas/b", "", "nas", 0, "/b", "nas:/b" },
        { "ssh://kari@[::1]:2222/b", "kari", "::1", 2222, "/b", "ssh://kari@[::1]:2222/b" },
        { "kari@[fe80::1]:/b", "kari", "fe80::1", 0, "/b", "kari@[fe80::1]:/b" },
        { "kari@nas:/mapper/Ola's \"kopi\"; $(rm -rf ~)", "kari", "nas", 0,
          "/mapper/Ola's \"kopi\"; $(rm -rf ~)", "kari@nas:/mapper/Ola's \"kopi\"; $(rm -rf ~)" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_TRUE(looksRemote(QString::fromUtf8(c.written)));
        QString error;
        const auto target = parseRemoteTarget(QString::fromUtf8(c.written), &error);
        ASSERT_TRUE(target) << qPrintable(error);
        EXPECT_EQ(target->user, QString::fromUtf8(c.user));
        EXPECT_EQ(target->host, QString::fromUtf8(c.host));
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->path, QString::fromUtf8(c.path));
        EXPECT_EQ(target->text(), QString::fromUtf8(c.text));
        // The round trip proves text() loses nothing: the parsed copy of the text equals the
        // target.
        EXPECT_EQ(parseRemoteTarget(target->text()), target) << "the text reads back the same";
    }
}

TEST(RemoteTarget, WhatSshWouldReadAsAnOptionOrAsNoPathIsRefused)
{
    // Refused: a host or user starting with '-', a relative or empty path, port 0 or above 65535,
    // an ssh address without a path, a newline, a space in the user, a non-numeric port, and the
    // characters '[', ']', '*' and '?'.
    const char *refused[] = {
        "-oProxyCommand=touch /tmp/x:/b",
        "kari@-oProxyCommand=x:/b",
        "-l:/b",
        "ssh://-oProxyCommand=x/b",
        "nas:relativ/sti",
        "nas:",
        "ssh://nas:0/b",
        "ssh://nas:70000/b",
        "ssh://nas:2222",
        "kari@nas:/b\nrm -rf /",
        "ka ri@nas:/b",
        "ssh://kari@nas:22x/b",
        "nas:/backup[1]",
        "ssh://nas:2222/b/*",
        "nas:/b?",
    };
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        QString error;
        EXPECT_FALSE(parseRemoteTarget(QString::fromUtf8(text), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(RemoteTarget, LocalPathsDoNotLookRemote)
{
    // These are refused as remote: a colon after a '/', a leading '~', a colon inside a relative
    // path, empty text, "/", and Windows drive paths.
    for (const char *text :
         { "/media/kari/USB:1/kopi", "~/kopi", "mappe/a:b", "", "/", "D:\\Kopi", "E:" })
        EXPECT_FALSE(looksRemote(QString::fromUtf8(text))) << text;
}

TEST(RemoteTarget, AChildAppendsItsSubfolderOnce)
{
    const RemoteTarget root = *parseRemoteTarget(QStringLiteral("ssh://kari@nas:2222/"));
    // The root's '/' is not doubled and the subfolder's trailing '/' is dropped.
    EXPECT_EQ(root.child(QStringLiteral("Lokale instillinger/")).text(),
              QStringLiteral("ssh://kari@nas:2222/Lokale instillinger"));
    const RemoteTarget backup = *parseRemoteTarget(QStringLiteral("nas:/b/"));
    // "/b/" joined with "/xml" gives "/b/xml", with one slash between. rsyncPath() puts the host
    // in front of the path.
    EXPECT_EQ(backup.child(QStringLiteral("/xml")).rsyncPath(backup.child("/xml").path),
              QStringLiteral("nas:/b/xml"));
    // An empty subfolder gives back an unchanged target.
    EXPECT_EQ(backup.child(QString()), backup);
}
