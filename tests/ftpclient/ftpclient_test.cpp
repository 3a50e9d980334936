/*
 * Exercises FtpClient against two local servers: TestFtpServer, a working server whose root folder
 * the tests fill, and ScriptedFtpServer, which plays a named scenario and records the lines it
 * receives. The tests cover connecting and logging in, SIZE, and ASCII uploads and downloads with
 * their line-end conversion and progress events. They also check which failures raise
 * FtpClient::Error but keep the control connection, and which close it. Events records the
 * client's signals, and errorOf turns a raised error into text so that each case can check a part
 * of it.
 */
#include "ftp/ftpclient.h"
#include "platform/fileops.h"
#include "tests/common/ftpserver.h"
#include "tests/common/tempenv.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Lets gtest print QString values in failed expectations as quoted text.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// The same for QByteArray values.
void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}

namespace {

// The client's events as text, in order, for the lifetime of this object.
struct Events
{
    explicit Events(FtpClient &client)
    {
        context = std::make_unique<QObject>();
        QObject::connect(&client, &FtpClient::connected, context.get(),
                         [this] { seen << "connected"; });
        QObject::connect(&client, &FtpClient::disconnected, context.get(),
                         [this] { seen << "disconnected"; });
        // Each work event records a running byte count and its direction; the tests take the last
        // count as the transfer's total.
        QObject::connect(&client, &FtpClient::work, context.get(),
                         [this](FtpClient::Direction direction, qint64 count) {
                             works << count;
                             directions << direction;
                         });
    }
    std::unique_ptr<QObject> context; // ends the connections with this object
    QStringList seen;
    QList<qint64> works;
    QList<FtpClient::Direction> directions;
};

// Runs `operation` and gives the text of the FtpClient::Error it raised; fails the test when
// it raised none.
QString errorOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const FtpClient::Error &error) {
        return QString::fromStdString(error.what());
    }
    // Reached only when the operation returned normally; the empty result then also fails any
    // contains() check the caller makes.
    ADD_FAILURE() << "no error raised";
    return {};
}

class RealServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops at setup, with the server's error text, when the test server did not start.
        ASSERT_TRUE(server.isRunning()) << server.errorText().toStdString();
        client.host = server.host();
        client.port = server.port();
        client.username = server.user();
        client.password = server.password();
    }
    void connect()
    {
        // ASSERT in a helper only leaves the helper, so a test calling connect() goes on after a
        // failed connect.
        client.Connect();
        ASSERT_TRUE(client.Connected());
    }
    QString local(const QString &name) const { return dir.filePath(name); }

    TestFtpServer server;
    FtpClient client;
    QTemporaryDir dir;
};

TEST_F(RealServerTest, ConnectsLogsInAndDisconnects)
{
    Events events(client);
    client.Connect();
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(events.seen, QStringList { "connected" });

    // A second connect is refused and leaves the connection standing.
    EXPECT_TRUE(errorOf([&] { client.Connect(); }).contains("already connected"));
    EXPECT_TRUE(client.Connected());

    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    // A second Disconnect is accepted and adds no second "disconnected" event.
    client.Disconnect();
    EXPECT_EQ(events.seen, (QStringList { "connected", "disconnected" }));
}

TEST_F(RealServerTest, FailedConnectLeavesClientDisconnected)
{
    // Listens on a free port and closes it at once, giving a port where nobody answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();

    struct Case
    {
        const char *name;
        QString user, password;
        quint16 port;
        QStringList events;
    };
    // Login failures emit both events, because the socket connected first; the dead port emits
    // only "disconnected".
    const QList<Case> cases {
        { "wrong password",
          server.user(),
          "feil-passord",
          server.port(),
          { "connected", "disconnected" } },
        { "unknown user",
          "ukjent",
          server.password(),
          server.port(),
          { "connected", "disconnected" } },
        { "nobody listening", server.user(), server.password(), deadPort, { "disconnected" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FtpClient fresh;
        Events events(fresh);
        fresh.host = server.host();
        fresh.port = c.port;
        fresh.username = c.user;
        fresh.password = c.password;
        const QString error = errorOf([&] { fresh.Connect(); });
        // The error text must never repeat the password.
        EXPECT_FALSE(error.contains(c.password));
        EXPECT_FALSE(fresh.Connected());
        EXPECT_EQ(events.seen, c.events);
    }

    // No host: refused before any attempt.
    FtpClient noHost;
    Events events(noHost);
    noHost.port = server.port();
    // No host is set, so the attempt ends before any event.
    errorOf([&] { noHost.Connect(); });
    EXPECT_TRUE(events.seen.isEmpty());
}

TEST_F(RealServerTest, SizeOfPresentMissingAndEmptyFiles)
{
    TempEnvironment::writeFile(server.root() + "tekst.txt", "en\nto\n");
    TempEnvironment::writeFile(server.root() + "tom.txt", "");
    QDir().mkpath(server.root() + "mappe");
    // Size before Connect is refused with "not connected".
    EXPECT_TRUE(errorOf([&] { client.Size("tekst.txt"); }).contains("not connected"));

    connect();
    EXPECT_EQ(client.Size("tekst.txt"), 6);
    // A leading slash names the same file in the server root.
    EXPECT_EQ(client.Size("/tekst.txt"), 6);
    // A missing file and a folder give -1 instead of raising; an empty file gives 0.
    EXPECT_EQ(client.Size("mangler.txt"), -1);
    EXPECT_EQ(client.Size("mappe"), -1);
    EXPECT_EQ(client.Size("tom.txt"), 0);
    EXPECT_TRUE(client.Connected());
}

// Local LF and CR LF both travel as one line end; a lone CR is data and stays.
TEST_F(RealServerTest, AsciiRoundTripConvertsLineEnds)
{
    // For example "crlf\r\n" becomes "crlf\n", "lone\r" keeps its CR, and "\n\r\n" becomes "\n\n".
    const QByteArray original = "lf\ncrlf\r\nlone\rcr\n\n\r\nend";
    const QByteArray unixForm = "lf\ncrlf\nlone\rcr\n\n\nend";
    TempEnvironment::writeFile(local("ut.txt"), original);
    Events events(client);
    connect();

    // SIZE runs in image type; the transfers after it must still convert.
    EXPECT_EQ(client.Size("mangler.txt"), -1);
    client.Put(local("ut.txt"), "opp.txt");
    EXPECT_EQ(TempEnvironment::readFile(server.root() + "opp.txt"), unixForm);
    // An upload's last count is the local size before conversion; a download's last count is the
    // size after it.
    EXPECT_EQ(events.works.last(), original.size());
    EXPECT_EQ(events.directions.last(), FtpClient::Send);

    client.Get("opp.txt", local("inn.txt"));
    EXPECT_EQ(TempEnvironment::readFile(local("inn.txt")), unixForm);
    EXPECT_EQ(events.works.last(), unixForm.size());
    EXPECT_EQ(events.directions.last(), FtpClient::Receive);

    // A file without line ends, and an empty one, arrive unchanged.
    for (const QByteArray &content : { QByteArray("no line end"), QByteArray() }) {
        TempEnvironment::writeFile(local("flat.txt"), content);
        client.Put(local("flat.txt"), "flat.txt");
        client.Get("flat.txt", local("flat-back.txt"));
        EXPECT_EQ(TempEnvironment::readFile(server.root() + "flat.txt"), content);
        EXPECT_EQ(TempEnvironment::readFile(local("flat-back.txt")), content);
        // An empty download must still create the local file.
        EXPECT_TRUE(QFile::exists(local("flat-back.txt")));
    }
    EXPECT_TRUE(client.Connected());
}

// Many read buffers' worth, with a CR LF across every even offset so that the pieces the
// client reads split line ends; the work events climb to the file size.
TEST_F(RealServerTest, LargeFileStreamsBothWays)
{
    QByteArray original = "x" + QByteArray("\r\n").repeated(300000);
    QByteArray unixForm = "x" + QByteArray("\n").repeated(300000);
    // Pads with numbered lines of 0 to 96 repeated letters until the file passes 12 MiB; these
    // lines already end in LF, so both forms get them unchanged.
    for (int i = 0; original.size() < 12 * 1024 * 1024; ++i) {
        const QByteArray line = QByteArray::number(i) + QByteArray(i % 97, 'a' + i % 26) + "\n";
        original += line;
        unixForm += line;
    }
    TempEnvironment::writeFile(local("stor.txt"), original);
    Events events(client);
    connect();

    client.Put(local("stor.txt"), "stor.txt");
    EXPECT_TRUE(TempEnvironment::readFile(server.root() + "stor.txt") == unixForm);
    // More than ten events show the transfer was reported in pieces, and sorted counts show they
    // accumulate.
    ASSERT_GT(events.works.size(), 10);
    EXPECT_TRUE(std::is_sorted(events.works.begin(), events.works.end()));
    EXPECT_EQ(events.works.last(), original.size());

    events.works.clear();
    client.Get("stor.txt", local("tilbake.txt"));
    EXPECT_TRUE(TempEnvironment::readFile(local("tilbake.txt")) == unixForm);
    ASSERT_GT(events.works.size(), 10);
    EXPECT_EQ(events.works.last(), unixForm.size());
}

TEST_F(RealServerTest, GetReplacesExistingLocalFile)
{
    TempEnvironment::writeFile(server.root() + "ny.txt", "ny\n");
    TempEnvironment::writeFile(local("gammel.txt"), QByteArray(100000, 'g'));
    connect();
    // Overwriting is the default, so the 100000-byte file becomes the 3-byte download.
    client.Get("ny.txt", local("gammel.txt"));
    EXPECT_EQ(TempEnvironment::readFile(local("gammel.txt")), "ny\n");
}

// Refusals by the server and local failures raise but keep the connection.
TEST_F(RealServerTest, FailedTransfersKeepTheConnection)
{
    TempEnvironment::writeFile(server.root() + "fil.txt", "innhold\n");
    TempEnvironment::writeFile(local("finnes.txt"), "lokal\n");
    TempEnvironment::writeFile(local("skrivebeskyttet.txt"), "beskyttet\n");
    // A read-only local file makes replacing it fail at the delete step.
    ASSERT_TRUE(platform::setReadOnly(local("skrivebeskyttet.txt"), true));
    connect();

    struct Case
    {
        const char *name;
        std::function<void()> operation;
        const char *errorPart;
    };
    // Each error part is a substring: 550 is the FTP reply for an unavailable file or folder,
    // "exists" comes from Get with overwrite false, and "resum" comes from asking to resume.
    const QList<Case> cases {
        { "remote file missing", [&] { client.Get("mangler.txt", local("ny.txt")); }, "550" },
        { "local folder missing", [&] { client.Get("fil.txt", local("mangler/ny.txt")); },
          "cannot create" },
        { "local file missing", [&] { client.Put(local("mangler.txt"), "x.txt"); }, "cannot open" },
        { "remote folder missing", [&] { client.Put(local("finnes.txt"), "mangler/x.txt"); },
          "550" },
        { "no overwrite", [&] { client.Get("fil.txt", local("finnes.txt"), false); }, "exists" },
        { "local file read-only", [&] { client.Get("fil.txt", local("skrivebeskyttet.txt")); },
          "cannot delete" },
        { "resume", [&] { client.Get("fil.txt", local("ny.txt"), true, true); }, "resum" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(errorOf(c.operation).contains(c.errorPart));
        EXPECT_TRUE(client.Connected());
    }
    // The failed cases left local files untouched and created no remote x.txt.
    EXPECT_EQ(TempEnvironment::readFile(local("finnes.txt")), "lokal\n");
    EXPECT_EQ(TempEnvironment::readFile(local("skrivebeskyttet.txt")), "beskyttet\n");
    EXPECT_FALSE(QFile::exists(server.root() + "x.txt"));
    // The connection still works after them.
    EXPECT_EQ(client.Size("fil.txt"), 8);
}

class ScriptedServerTest : public ::testing::Test
{
protected:
    void start(const QString &scenario)
    {
        // Each start replaces the previous scripted server, so a loop can run several scenarios in
        // one test.
        server.reset(new ScriptedFtpServer(scenario));
        ASSERT_TRUE(server->isRunning()) << server->errorText().toStdString();
        client.host = server->host();
        client.port = server->port();
        client.username = "ola";
        client.password = "hemmelig";
    }
    QString local(const QString &name) const { return dir.filePath(name); }

    std::unique_ptr<ScriptedFtpServer> server;
    FtpClient client;
    QTemporaryDir dir;
};

// Multi-line greeting, 230 right after USER, 125 with the data connection opened only after
// it, and line ends split across the pieces of a download.
TEST_F(ScriptedServerTest, CopesWithLawfulOddities)
{
    start("normal");
    client.Connect();
    ASSERT_TRUE(client.Connected());
    client.Get("fil.txt", local("fil.txt"));
    // The raw text shows the conversion: "two\r\r\n" becomes "two\r\n", because only CR LF folds
    // to LF, and a CR ending the file stays.
    EXPECT_EQ(ScriptedFtpServer::scriptedDownload(), "one\r\ntwo\r\r\nthree\rfour\r");
    EXPECT_EQ(TempEnvironment::readFile(local("fil.txt")), "one\ntwo\r\nthree\rfour\r");

    TempEnvironment::writeFile(local("opp.txt"), "a\nb\n");
    client.Put(local("opp.txt"), "opp.txt");
    const QList<QByteArray> received = server->received();
    // "a\nb\n" is 4 bytes locally and 6 on the wire, since each LF is sent as CR LF.
    EXPECT_TRUE(received.contains("STORED 6"));
    // A 230 reply to USER means login is done, so PASS must not follow.
    EXPECT_FALSE(std::any_of(received.begin(), received.end(),
                             [](const QByteArray &line) { return line.startsWith("PASS"); }));
}

TEST_F(ScriptedServerTest, ForeignDataConnectionIsClosedAndTheWaitGoesOn)
{
    start("foreign-then-right");
    client.Connect();
    client.Get("fil.txt", local("fil.txt"));
    EXPECT_EQ(TempEnvironment::readFile(local("fil.txt")), "one\ntwo\r\nthree\rfour\r");
    EXPECT_TRUE(server->received().contains("FOREIGN CLOSED"));
}

TEST_F(ScriptedServerTest, MissingDataConnectionEndsTheTransfer)
{
    struct Case
    {
        const char *scenario;
        bool staysConnected;
        const char *errorPart;
        bool foreignClosed;
    };
    const QList<Case> cases {
        { "no-connect-back", false, "data connection", false },
        { "foreign-connect-back", false, "data connection", true },
        // A failure reply ends the wait at once, with the connection in step.
        { "fail-after-1xx", true, "451", false },
    };
    for (const Case &c : cases) {
        for (const bool upload : { false, true }) {
            SCOPED_TRACE(std::string(c.scenario) + (upload ? " upload" : " download"));
            start(c.scenario);
            // A short timeout lets the missing-connection cases fail quickly; the long one for
            // fail-after-1xx shows that the 451 reply, not a timer, ends the wait.
            client.dataConnectTimeoutMs = c.staysConnected ? 60000 : 500;
            Events events(client);
            client.Connect();
            TempEnvironment::writeFile(local("opp.txt"), "a\n");
            const QString error = errorOf([&] {
                if (upload)
                    client.Put(local("opp.txt"), "opp.txt");
                else
                    client.Get("fil.txt", local("fil.txt"));
            });
            EXPECT_TRUE(error.contains(c.errorPart)) << error.toStdString();
            EXPECT_EQ(client.Connected(), c.staysConnected);
            // Only the cases that drop the connection emit "disconnected".
            EXPECT_EQ(events.seen.contains("disconnected"), !c.staysConnected);
            EXPECT_EQ(server->received().contains("FOREIGN CLOSED"), c.foreignClosed);
            // Resets the client before the next scenario; Disconnect is accepted even when already
            // disconnected.
            client.Disconnect();
        }
    }
}

// Only a data connection closed in order ends the file; a reset one broke off, whatever the
// server says after it.
TEST_F(ScriptedServerTest, ResetDataConnectionFailsTheDownload)
{
    start("reset-after-data");
    client.Connect();
    const QString error = errorOf([&] { client.Get("fil.txt", local("fil.txt")); });
    EXPECT_TRUE(error.contains("reset")) << error.toStdString();
    EXPECT_TRUE(client.Connected());
    // The connection is in step: the next command gets its own reply.
    EXPECT_EQ(client.Size("fil.txt"), 5);
}

TEST_F(ScriptedServerTest, OversizedOrMissingReplyClosesTheConnection)
{
    const QList<std::pair<const char *, const char *>> cases { { "endless-reply", "too long" },
                                                               { "long-line", "too long" },
                                                               { "no-reply", "no reply" } };
    for (const auto &[scenario, errorPart] : cases) {
        SCOPED_TRACE(scenario);
        start(scenario);
        // A short reply timeout lets "no-reply" fail quickly.
        client.replyTimeoutMs = 500;
        Events events(client);
        client.Connect();
        const QString error = errorOf([&] { client.Size("fil.txt"); });
        EXPECT_TRUE(error.contains(errorPart)) << error.toStdString();
        EXPECT_FALSE(client.Connected());
        EXPECT_EQ(events.seen, (QStringList { "connected", "disconnected" }));
    }
}

// A line break or NUL in any argument could smuggle in a command: nothing is sent.
TEST_F(ScriptedServerTest, ArgumentsWithLineBreaksAreRefusedUnsent)
{
    start("normal");
    for (const QString &bad :
         { QString("ola\r\nDELE x"), QString("ola\nDELE x"), QString("ola") + QChar(0) }) {
        client.username = bad;
        // Each bad username is refused as well, but only the password's error text is checked
        // below.
        errorOf([&] { client.Connect(); });
        client.username = "ola";
        client.password = bad;
        // The error text must not repeat the rejected password.
        EXPECT_FALSE(errorOf([&] { client.Connect(); }).contains(bad));
        client.password = "hemmelig";
    }
    // Nothing reached the server, so the arguments are refused before anything is sent.
    EXPECT_TRUE(server->received().isEmpty());

    client.Connect();
    const QList<QByteArray> before = server->received();
    TempEnvironment::writeFile(local("opp.txt"), "a\n");
    for (const QString &bad :
         { QString("a\r\nDELE x"), QString("a\rDELE x"), QString("a") + QChar(0) + "b" }) {
        errorOf([&] { client.Size(bad); });
        errorOf([&] { client.Put(local("opp.txt"), bad); });
        errorOf([&] { client.Get(bad, local("inn.txt")); });
        EXPECT_TRUE(client.Connected());
    }
    EXPECT_EQ(client.Size("ok"), 5);
    // Size sends TYPE I, SIZE and TYPE A; these three lines are all that was added since `before`,
    // so none of the refused calls sent anything.
    const QList<QByteArray> sizeQuery { "TYPE I", "SIZE ok", "TYPE A" };
    EXPECT_EQ(server->received(), before + sizeQuery);
}

} // namespace
