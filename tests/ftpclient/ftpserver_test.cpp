/*
 * Drives the TestFtpServer fixture over a plain TCP socket to show that it serves real logins and
 * real files. exchange sends one command line and returns one trimmed reply line. The first test
 * walks through the greeting, a refused password, a successful login and a folder creation that
 * appears under root(). The second test shows that anonymous login succeeds only when the options
 * ask for it.
 */
#include "tests/common/ftpserver.h"

#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

// An empty command only reads, which is how the greeting is taken. An empty result means no whole
// line came within 5 seconds. Only one line is read per call, so a multi-line reply would leave
// the rest in the socket.
QByteArray exchange(QTcpSocket &socket, const QByteArray &command)
{
    if (!command.isEmpty())
        socket.write(command + "\r\n");
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(5000))
            return {};
    return socket.readLine().trimmed();
}

} // namespace

// The fixture serves a real server: the user logs in and its files live under root().
TEST(TestFtpServerTest, StartsAndServesItsUserAndRoot)
{
    TestFtpServer server;
    ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
    EXPECT_TRUE(server.root().endsWith('/'));

    QTcpSocket socket;
    socket.connectToHost(server.host(), server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    EXPECT_TRUE(exchange(socket, {}).startsWith("220"));
    EXPECT_TRUE(exchange(socket, "USER " + server.user().toUtf8()).startsWith("331"));
    EXPECT_TRUE(exchange(socket, "PASS wrong").startsWith("530"));
    // After the 530 the user name is sent again before the right password.
    EXPECT_TRUE(exchange(socket, "USER " + server.user().toUtf8()).startsWith("331"));
    EXPECT_TRUE(exchange(socket, "PASS " + server.password().toUtf8()).startsWith("230"));
    EXPECT_TRUE(exchange(socket, "MKD made").startsWith("257"));
    // root() ends in '/', so the new folder's name is appended directly.
    EXPECT_TRUE(QFileInfo(server.root() + "made").isDir());
}

TEST(TestFtpServerTest, AnonymousOnlyWhenAsked)
{
    for (const bool anonymous : { false, true }) {
        TestFtpServer::Options options;
        options.anonymous = anonymous;
        TestFtpServer server(options);
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        QTcpSocket socket;
        socket.connectToHost(server.host(), server.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        exchange(socket, {});
        exchange(socket, "USER anonymous");
        EXPECT_EQ(exchange(socket, "PASS guest@").startsWith("230"), anonymous);
    }
}
