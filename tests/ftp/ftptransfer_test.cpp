/*
 * Drives ftp::FtpTransfer's upload (SendFil) and download (HentFil) against a real test FTP
 * server. A FakeView stands in for the transfer window and records caption, file name, progress
 * and status panels. The fixture points the client at the server's port and routes the view's
 * first showing to FormShow, as a window's show event would. Each test checks the shared FTP
 * globals, the log with time stamps cut off, the files on both sides and the view's last state.
 * Failures come from a scripted server, an anonymous server or settings rewritten during the test.
 */
#include "tests/ftp/ftptestsupport.h"

#include "platform/fileops.h"

#include <functional>

namespace {

using ftp::FtpError;
using ftp::FtpFolder;

// Records what the transfers do to their window.
struct FakeView : ftp::TransferView
{
    // Must be set before any transfer shows the window, which SetUp does.
    std::function<void()> onShow;
    bool visible = false;
    QString caption = QStringLiteral("FTPform");
    QString file = QStringLiteral("filnavn.ending");
    qint32 position = 0;
    qint32 maximum = 0;
    // panels[0] holds the progress position as text and panels[1] the connection status. The
    // starting texts let a test see whether a transfer wrote them.
    QString panels[2] = { QStringLiteral("0"), QStringLiteral("Klar") };

    void showWindow() override
    {
        // Only the change from hidden to visible calls FormShow, so showing a window that is
        // already shown does not run it again.
        if (!visible) {
            visible = true;
            onShow();
        }
    }
    void hideWindow() override { visible = false; }
    void setCaption(const QString &text) override { caption = text; }
    void setFileName(const QString &name) override { file = name; }
    QString fileName() const override { return file; }
    void setProgressPosition(qint32 value) override { position = value; }
    void setProgressMaximum(qint32 value) override { maximum = value; }
    void setStatusPanel(int panel, const QString &text) override { panels[panel] = text; }
    void repaintAll() override { }
};

class Transfer : public FtpRun
{
protected:
    void SetUp() override
    {
        FtpRun::SetUp();
        // The server listens on a port of its own, so the client must be told that port before the
        // first transfer.
        client.port = server.port();
        view.onShow = [this] { transfer.FormShow(); };
    }

    QString remote(const QString &path) const { return server.root() + path; }

    FtpClient client;
    FakeView view;
    // Declared after client and view, so both are built before the transfer is given them.
    ftp::FtpTransfer transfer { view, client };
};

TEST_F(Transfer, UploadStoresTheFileUnderItsBareNameAndLogsEachStep)
{
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(file, "<kunde>Ærlig</kunde>\n");

    transfer.SendFil(file);

    EXPECT_EQ(FtpError, 0);
    EXPECT_EQ(TempEnvironment::readFile(remote("kunde.xml")), "<kunde>Ærlig</kunde>\n");
    EXPECT_EQ(FtpFolder, "");
    // A successful upload logs just the session start, the connect and the disconnect.
    EXPECT_EQ(ftpLog(),
              QStringList({
                  "FTP: Starter ny sesjon for opplasting av " + file,
                  "FTP: Kobler til 127.0.0.1 som bruker ola",
                  "FTP: Kobler fra.",
              }));
    EXPECT_FALSE(view.visible);
    EXPECT_FALSE(client.Connected());
    // The first transfer of a run shows the built-in host: the settings load after the showing.
    EXPECT_EQ(view.caption, ftp::DefaultFtpHost);
    EXPECT_EQ(view.file, "kunde.xml");
    // 22 is the file's size in bytes: "<kunde>" is 7, "Ærlig" is 6 because Æ takes two bytes in
    // UTF-8, "</kunde>" is 8, and the newline is 1.
    EXPECT_EQ(view.maximum, 22);
    // The position may pass the maximum; it only has to reach it.
    EXPECT_GE(view.position, 22);
    EXPECT_EQ(view.panels[0], QString::number(view.position));
    EXPECT_EQ(view.panels[1], "Frakoblet");

    // The next showing names the server that the previous transfer loaded.
    transfer.SendFil(file);
    EXPECT_EQ(view.caption, "127.0.0.1");
    // The scrambled password sent at login must not appear anywhere in the log.
    EXPECT_FALSE(textfil::LogLines.join('\n').contains(server.password()));
}

TEST_F(Transfer, UploadStopsBeforeConnectingWhenTheLocalFileHasNoSize)
{
    const QString missing = local() + "mangler.txt";
    const QString readOnly = local() + "skrivebeskyttet.txt";
    TempEnvironment::writeFile(readOnly, "data");
    ASSERT_TRUE(platform::setReadOnly(readOnly, true));

    for (const QString &file : { missing, readOnly }) {
        SCOPED_TRACE(file.toStdString());
        textfil::LogLines.clear();
        // FileSizeOf gives -1 for both a missing and a read-only file, and the transfer stops on
        // that before any connection.
        transfer.SendFil(file);
        EXPECT_EQ(FtpError, 0);
        EXPECT_EQ(ftpLog(),
                  QStringList({ "FTP: Starter ny sesjon for opplasting av " + file,
                                "FTP: Kan ikke finne filstørrelse, avbryter." }));
        EXPECT_FALSE(view.visible);
    }
    // Neither case reached the server: nothing was stored there.
    EXPECT_TRUE(QDir(server.root()).isEmpty());
}

TEST_F(Transfer, DownloadReplacesTheLocalFileAndKeepsThePreviousVersion)
{
    const QString file = local() + "kunde.xml";
    const QString tmp = local() + "kunde.tmp";
    const QString old = local() + "kunde.old";
    TempEnvironment::writeFile(remote("kunde.xml"), "ny\n");

    struct Case
    {
        const char *name;
        bool localExists;
        bool oldExists;
        QStringList replacementLines;
    };
    // Each case lists the replacement log lines that follow the disconnect. With a local file
    // present the order is: delete the old version, move the file to .old, then move the temporary
    // file into place.
    const Case cases[] = {
        { "first download", false, false, { "FTP: endret navn på " + tmp + " til " + file } },
        // Nothing takes the place of the older version, so it stays.
        { "without the local file",
          false,
          true,
          { "FTP: endret navn på " + tmp + " til " + file } },
        { "with both versions",
          true,
          true,
          { "FTP: slettet midlertidig fil: " + old, "FTP: endret navn på " + file + " til " + old,
            "FTP: endret navn på " + tmp + " til " + file } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with neither file present, so earlier cases do not leak into it.
        QFile::remove(file);
        QFile::remove(old);
        if (c.localExists)
            TempEnvironment::writeFile(file, "gammel\n");
        if (c.oldExists)
            TempEnvironment::writeFile(old, "eldste\n");
        textfil::LogLines.clear();

        transfer.HentFil(file);

        EXPECT_EQ(FtpError, 0);
        EXPECT_EQ(TempEnvironment::readFile(file), "ny\n");
        // A previous version exists afterwards when either the local file or an older version was
        // there. The local file becomes it, or the older one stays.
        EXPECT_EQ(QFile::exists(old), c.localExists || c.oldExists);
        if (c.localExists || c.oldExists) {
            EXPECT_EQ(TempEnvironment::readFile(old), c.localExists ? "gammel\n" : "eldste\n");
        }
        EXPECT_FALSE(QFile::exists(tmp));
        EXPECT_EQ(ftpLog(),
                  QStringList({
                      "FTP: Starter ny sesjon for nedlasting av kunde.xml til " + local(),
                      "FTP: Kobler til 127.0.0.1 som bruker ola",
                      "FTP: filstørrelse 3",
                      "FTP: Tilkoblet, henter filen kunde.xml",
                      "FTP: Kobler fra.",
                  }) + c.replacementLines);
        EXPECT_FALSE(view.visible);
        // 3 is the byte count of the remote "ny\n", the same size the log reports.
        EXPECT_EQ(view.maximum, 3);
        EXPECT_EQ(view.panels[1], "Frakoblet");
    }
}

TEST_F(Transfer, DownloadKeepsThePreviousVersionUnderANameOfItsOwn)
{
    // Files that share a stem, or that end in the download's own extensions, must not meet in
    // one temporary or previous-version name.
    const struct
    {
        const char *file;
        const char *previous;
        QStringList untouched; // files of the user's beside it
    } cases[] = {
        { "rapport.2023.pdf", "rapport.2023.old", { "rapport.old", "rapport.2024.old" } },
        { ".profil", ".profil.old", { ".old" } },
        { "kunde.tmp", "kunde.old", {} },
        { "kunde.old", "kunde.old.old", {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Removing the whole folder keeps the files of one case out of the next.
        QDir(local()).removeRecursively();
        const QString file = local() + c.file;
        TempEnvironment::writeFile(file, "gammel\n");
        for (const QString &name : c.untouched)
            TempEnvironment::writeFile(local() + name, name.toUtf8());
        TempEnvironment::writeFile(remote(c.file), "ny\n");

        transfer.HentFil(file);

        EXPECT_EQ(FtpError, 0);
        EXPECT_EQ(TempEnvironment::readFile(file), "ny\n");
        // The previous-version name replaces only the last extension, as ChangeExtension does, or
        // adds ".old" when the only dot leads the name. "kunde.old" gets ".old" added, so it does
        // not land on itself.
        EXPECT_EQ(TempEnvironment::readFile(local() + c.previous), "gammel\n");
        for (const QString &name : c.untouched)
            EXPECT_EQ(TempEnvironment::readFile(local() + name), name.toUtf8());
        QStringList expected = c.untouched;
        expected << c.file << c.previous;
        expected.sort();
        // The full listing holds exactly the user's files, the downloaded file and its previous
        // version, so no temporary file is left over.
        EXPECT_EQ(QDir(local()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }
}

TEST_F(Transfer, MissingRemoteFileLeavesTheWindowShownAndChangesNothing)
{
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(file, "gammel\n");

    transfer.HentFil(file);

    EXPECT_EQ(FtpError, 0);
    // mid(2) skips the session start and connect lines, which this test does not check.
    EXPECT_EQ(ftpLog().mid(2),
              QStringList({ "FTP: finner ikke filen kunde.xml, avbryter forbindelse",
                            "FTP: 127.0.0.1 frakoblet" }));
    EXPECT_TRUE(view.visible);
    EXPECT_EQ(view.panels[1], "Frakoblet");
    EXPECT_FALSE(client.Connected());
    // Only kunde.xml is in the folder: no temporary file or previous version was made.
    EXPECT_EQ(QDir(local()).entryList(QDir::Files), QStringList { "kunde.xml" });
    EXPECT_EQ(TempEnvironment::readFile(file), "gammel\n");
}

// The download creates its temporary file; what stands under that name is the user's and stays.
TEST_F(Transfer, DownloadLeavesAFileAtTheTemporaryNameAlone)
{
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(remote("kunde.xml"), "ny\n");

    const struct
    {
        const char *name;
        QStringList files; // beside kunde.xml before the download, each holding its own name
        const char *folder;
        const char *tmp; // where the download goes
    } cases[] = {
        { "a file", { "kunde.tmp" }, nullptr, "kunde.1.tmp" },
        { "a folder", {}, "kunde.tmp", "kunde.1.tmp" },
        { "two files", { "kunde.tmp", "kunde.1.tmp" }, nullptr, "kunde.2.tmp" },
    };
    // When kunde.tmp is taken by a file or a folder, the download counts up from kunde.1.tmp to
    // the first free name, as the cases show.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local()).removeRecursively();
        TempEnvironment::writeFile(file, "gammel\n");
        for (const QString &name : c.files)
            TempEnvironment::writeFile(local() + name, name.toUtf8());
        if (c.folder)
            QDir().mkpath(local() + c.folder);
        textfil::LogLines.clear();

        transfer.HentFil(file);

        EXPECT_EQ(FtpError, 0);
        EXPECT_EQ(TempEnvironment::readFile(file), "ny\n");
        EXPECT_EQ(TempEnvironment::readFile(local() + "kunde.old"), "gammel\n");
        for (const QString &name : c.files)
            EXPECT_EQ(TempEnvironment::readFile(local() + name), name.toUtf8());
        if (c.folder) {
            EXPECT_TRUE(QFileInfo(local() + c.folder).isDir());
        }
        // The final rename names the temporary file the download actually used.
        EXPECT_EQ(ftpLog().last(), "FTP: endret navn på " + local() + c.tmp + " til " + file);
        QStringList expected = c.files + QStringList { "kunde.old", "kunde.xml" };
        expected.sort();
        // QDir::Files leaves the kunde.tmp folder of the folder case out of the listing.
        EXPECT_EQ(QDir(local()).entryList(QDir::Files, QDir::Name), expected);
    }
}

// Nothing is swapped in after an empty or failed download, and no temporary file is left that
// could pass for the file.
TEST_F(Transfer, EmptyOrFailedDownloadLeavesNoTemporaryFile)
{
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(remote("kunde.xml"), "");
    TempEnvironment::writeFile(file, "gammel\n");

    transfer.HentFil(file);

    EXPECT_EQ(FtpError, 0);
    // An empty remote file logs size 0 and ends at the disconnect, with no replacement steps after
    // it.
    EXPECT_TRUE(ftpLog().contains("FTP: filstørrelse 0"));
    EXPECT_EQ(ftpLog().last(), "FTP: Kobler fra.");
    EXPECT_EQ(TempEnvironment::readFile(file), "gammel\n");
    EXPECT_EQ(QDir(local()).entryList(QDir::Files), QStringList { "kunde.xml" });
    EXPECT_FALSE(view.visible);

    // The server sends part of the file, and then reports that the transfer broke off, or
    // resets the data connection and reports success.
    for (const char *scenario : { "abort-after-data", "reset-after-data" }) {
        SCOPED_TRACE(scenario);
        // Each scenario's scripted server lives only for this pass. The client follows its port,
        // and its host and a login are written to the settings.
        ScriptedFtpServer failing(scenario);
        ASSERT_TRUE(failing.isRunning()) << failing.errorText().toStdString();
        client.port = failing.port();
        writeEntry(failing.host(), "ola", "hemmelig");
        textfil::LogLines.clear();

        transfer.HentFil(file);

        // Both a reported abort and a reset data connection count as a failed download, with code
        // 500.
        EXPECT_EQ(FtpError, 500);
        // mid(4) skips the start, connect, size and fetch lines.
        EXPECT_EQ(ftpLog().mid(4),
                  QStringList({ "FTP: Feil nr. 500, kan ikke laste ned filen " + file
                                    + ". Sjekk at filen ikke er i bruk.",
                                "FTP: Kobler fra." }));
        EXPECT_EQ(TempEnvironment::readFile(file), "gammel\n");
        // The partial download left no temporary file beside kunde.xml.
        EXPECT_EQ(QDir(local()).entryList(QDir::Files), QStringList { "kunde.xml" });
        EXPECT_FALSE(view.visible);
    }
}

TEST_F(Transfer, RefusedLoginFailsWithTheTransfersCode)
{
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(file, "lokal\n");
    TempEnvironment::writeFile(remote("kunde.xml"), "fjern\n");

    struct Case
    {
        const char *name;
        QString user;
        QString password;
    };
    // The scrambled form carries a line break through the settings file; sent as it is, it would
    // log in with the right password and then delete the remote file.
    const Case cases[] = {
        { "wrong password", "ola", "feil" },
        { "password with a command", "ola", "hemmelig\r\nDELE kunde.xml" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(server.host(), c.user, c.password);

        textfil::LogLines.clear();
        transfer.SendFil(file);
        // Upload and download report a refused login with different codes: 502 for the upload and
        // 501 for the download.
        EXPECT_EQ(FtpError, 502);
        EXPECT_EQ(ftpLog().mid(1),
                  QStringList({ "FTP: Kobler til 127.0.0.1 som bruker " + c.user,
                                "FTP: Feil nr. 502, kunne ikke koble til" }));
        EXPECT_FALSE(view.visible);

        textfil::LogLines.clear();
        transfer.HentFil(file);
        EXPECT_EQ(FtpError, 501);
        EXPECT_EQ(ftpLog().mid(1),
                  QStringList({ "FTP: Kobler til 127.0.0.1 som bruker " + c.user,
                                "FTP: Feil nr. 501, kunne ikke koble til 127.0.0.1 med brukernavn "
                                    + c.user }));
        EXPECT_FALSE(view.visible);
        EXPECT_FALSE(client.Connected());
    }
    // The remote file is unchanged after both cases, so the line break in the second password did
    // not reach the server as a second command.
    EXPECT_EQ(TempEnvironment::readFile(remote("kunde.xml")), "fjern\n");
    EXPECT_EQ(QDir(local()).entryList(QDir::Files), QStringList { "kunde.xml" });
}

TEST_F(Transfer, EmptyServerLeftInTheDialogFailsBothTransfers)
{
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(file, "lokal\n");
    writeEntry(QString(), server.user(), server.password());
    int dialogs = 0;
    // The user empties "Server:" in the dialog that the missing server opens.
    ftp::SetServerSetupDialog([&](const QString &, const QString &) {
        ++dialogs;
        writeEntry(QString(), server.user(), server.password());
    });

    transfer.SendFil(file);
    EXPECT_EQ(FtpError, 502);
    transfer.HentFil(file);
    EXPECT_EQ(FtpError, 501);
    // The hook captures locals by reference, so it is cleared before the test returns.
    ftp::SetServerSetupDialog(nullptr);

    EXPECT_EQ(dialogs, 2);
    // The empty host leaves two spaces between "til" and "som" in the log.
    EXPECT_TRUE(ftpLog().contains("FTP: Kobler til  som bruker ola"));
    EXPECT_TRUE(ftpLog().contains("FTP: Feil nr. 501, kunne ikke koble til  med brukernavn ola"));
    // The server root is empty, so no upload reached it.
    EXPECT_TRUE(QDir(server.root()).isEmpty());
    EXPECT_EQ(TempEnvironment::readFile(file), "lokal\n");
}

TEST_F(Transfer, MixedLineEndsTravelAsTextBothWays)
{
    const QString file = local() + "tekst.txt";
    TempEnvironment::writeFile(file, "en\r\nto\ntre\r\nfire\n");

    transfer.SendFil(file);
    ASSERT_EQ(FtpError, 0);
    // The server keeps text in its own (Unix) form.
    EXPECT_EQ(TempEnvironment::readFile(remote("tekst.txt")), "en\nto\ntre\nfire\n");

    TempEnvironment::writeFile(remote("tekst.txt"), "en\r\nto\ntre\n");
    transfer.HentFil(file);
    ASSERT_EQ(FtpError, 0);
    // The CR LF in the remote file does not reach the local copy either; a binary transfer would
    // have kept it.
    EXPECT_EQ(TempEnvironment::readFile(file), "en\nto\ntre\n");
}

TEST_F(Transfer, TheUploadEndsTheFolderWithASlashAndTheDownloadUsesItAsItIs)
{
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(file, "lokal\n");
    QDir().mkpath(remote("pub"));
    FtpFolder = "pub";

    transfer.HentFil(file);
    // Before any upload, the folder "pub" is joined to the name without a slash, giving
    // "pubkunde.xml", which does not exist.
    EXPECT_TRUE(ftpLog().contains("FTP: finner ikke filen pubkunde.xml, avbryter forbindelse"));

    transfer.SendFil(file);
    EXPECT_EQ(FtpError, 0);
    // The upload stores the folder back with a slash added, and later downloads use that form.
    EXPECT_EQ(FtpFolder, "pub/");
    EXPECT_EQ(TempEnvironment::readFile(remote("pub/kunde.xml")), "lokal\n");

    TempEnvironment::writeFile(remote("pub/kunde.xml"), "fjern\n");
    textfil::LogLines.clear();
    transfer.HentFil(file);
    EXPECT_EQ(FtpError, 0);
    EXPECT_TRUE(ftpLog().contains("FTP: Tilkoblet, henter filen pub/kunde.xml"));
    EXPECT_EQ(TempEnvironment::readFile(file), "fjern\n");

    // A folder that already ends in "/" is used as it is.
    TempEnvironment::writeFile(file, "andre\n");
    transfer.SendFil(file);
    EXPECT_EQ(FtpFolder, "pub/");
    EXPECT_EQ(TempEnvironment::readFile(remote("pub/kunde.xml")), "andre\n");
}

TEST_F(Transfer, FailedUploadRaisesAfterClosingTheConnectionAndTheWindow)
{
    // For this test, a second server that allows anonymous login takes the place of the fixture's
    // server, through the client's port and the FTP entry.
    TestFtpServer anonymous({ .anonymous = true });
    ASSERT_TRUE(anonymous.isRunning());
    client.port = anonymous.port();
    writeEntry(anonymous.host(), "anonymous", "gjest");
    const QString file = local() + "kunde.xml";
    TempEnvironment::writeFile(file, "lokal\n");
    TempEnvironment::writeFile(anonymous.root() + "kunde.xml", "fjern\n");

    // The anonymous user may read but not store.
    EXPECT_THROW(transfer.SendFil(file), FtpClient::Error);
    // A thrown error leaves FtpError at 0, so the caller sees the failure only through the
    // exception.
    EXPECT_EQ(FtpError, 0);
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(view.visible);
    // The last log line is the connect, so the failure came after login, when the file was to be
    // stored.
    EXPECT_EQ(ftpLog().last(), "FTP: Kobler til 127.0.0.1 som bruker anonymous");

    // The next transfer starts on a closed connection and works.
    transfer.HentFil(file);
    EXPECT_EQ(FtpError, 0);
    EXPECT_EQ(TempEnvironment::readFile(file), "fjern\n");
}

TEST_F(Transfer, ReplacementThatCannotProceedReportsWhereTheNewContentIs)
{
    const QString file = local() + "kunde.xml";
    const QString tmp = local() + "kunde.tmp";
    const QString old = local() + "kunde.old";
    TempEnvironment::writeFile(remote("kunde.xml"), "ny\n");

    // The previous version cannot be deleted: a folder holds its name, or it is read-only.
    const std::function<void()> blockers[] = {
        [&] { QDir().mkpath(old); },
        [&] {
            TempEnvironment::writeFile(old, "eldre\n");
            ASSERT_TRUE(platform::setReadOnly(old, true));
        },
    };
    // Each pass first clears what the previous one left: the folder, or the read-only flag, which
    // is cleared before the file is removed.
    for (const auto &block : blockers) {
        QDir(old).removeRecursively();
        if (QFile::exists(old))
            platform::setReadOnly(old, false);
        QFile::remove(old);
        // kunde.tmp from the previous pass is removed, so this pass's download uses that name
        // again, as the expected log line requires.
        QFile::remove(tmp);
        TempEnvironment::writeFile(file, "gammel\n");
        block();
        const bool folder = QFileInfo(old).isDir();
        SCOPED_TRACE(folder ? "folder" : "read-only file");
        textfil::LogLines.clear();

        transfer.HentFil(file);

        // A previous version that cannot be deleted stops the replacement with 503 before any
        // rename. The new content stays in the temporary file, which the log names.
        EXPECT_EQ(FtpError, 503);
        EXPECT_EQ(ftpLog().last(),
                  "FTP: Feil nr. 503, kunne ikke slette " + old + ". Den nye filen ligger i "
                      + tmp);
        EXPECT_EQ(ftpLog().filter("endret navn").size(), 0);
        EXPECT_EQ(TempEnvironment::readFile(file), "gammel\n");
        EXPECT_EQ(TempEnvironment::readFile(tmp), "ny\n");
        if (folder) {
            EXPECT_TRUE(QFileInfo(old).isDir());
        } else {
            EXPECT_EQ(TempEnvironment::readFile(old), "eldre\n");
        }
    }
}

} // namespace
