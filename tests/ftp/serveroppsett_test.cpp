/*
 * Tests TServerOppsettForm, the dialog that edits one "SERVER-SETTING-<tag>" section of the
 * settings file, and ftp::EnsureFtpSettings, which loads the FTP entry and shows that dialog only
 * when the entry needs one. WhileShown drives each modal run: it acts inside the dialog's loop and
 * then closes it. The ServerDialog fixture opens the settings store before each test, closes it
 * after, and resets the ftp globals to their defaults. Results are read back through kv_reg,
 * section by section, or from the raw INI text.
 */
#include "ftp/ftpsettings.h"
#include "ftp/serveroppsett.h"
#include "shared/Felles.h"
#include "shared/kv_reg/settings.h"
#include "tests/common/tempenv.h"
#include "tests/ftp/ftptestsupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Each time the dialog shows, runs `act` inside its modal loop and then closes it as the close
// box does.
class WhileShown : public QObject
{
public:
    // The filter stays installed for this object's lifetime, so every later show runs `act` again;
    // `shows` counts them.
    WhileShown(QDialog &dialog, std::function<void()> act)
        : m_dialog(dialog)
        , m_act(std::move(act))
    {
        dialog.installEventFilter(this);
    }
    int shows = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            ++shows;
            // A zero-delay timer defers the work until control is back in the dialog's modal loop,
            // not inside the Show event itself.
            QTimer::singleShot(0, this, [this] {
                m_act();
                m_dialog.close();
            });
        }
        // Returning false lets the Show event reach the dialog as usual.
        return false;
    }

private:
    QDialog &m_dialog;
    std::function<void()> m_act;
};

class ServerDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kv_reg::OpenSettings();
        // The ftp globals outlive each test, so they are reset to the values the tests below
        // compare against.
        ftp::FtpServer = ftp::DefaultFtpHost;
        ftp::FtpUser = QStringLiteral("anonymous");
        ftp::FtpPassword = ftp::DefaultFtpPassword;
    }
    void TearDown() override { kv_reg::CloseSettings(); }

    static QString read(const QString &tag, const QString &key)
    {
        // Each tag has its own section: tag "FTP" reads section "SERVER-SETTING-FTP".
        const kv_reg::ScopedSection section("SERVER-SETTING-" + tag);
        return kv_reg::IniReadString(key);
    }
    static void write(const QString &key, const QString &value)
    {
        // Writes under ftp::FtpSection, to prepare a stored entry before EnsureFtpSettings runs.
        const kv_reg::ScopedSection section(ftp::FtpSection);
        kv_reg::IniWriteString(key, value);
    }

    TempEnvironment env;
    TServerOppsettForm form;
};

TEST_F(ServerDialog, EmptyPortIsFilledFromTheTagOnClose)
{
    struct Case
    {
        QString tag;
        QString typed;
        QString stored;
    };
    // Only listed upper-case tags get a default port; lower-case "ftp" and unknown "WEB" stay
    // empty, and typed text is kept even when it is not a number.
    const Case cases[] = {
        { "FTP", "", "21" },  { "HTTP", "", "80" },    { "LOG", "", "80" },   { "CFG", "", "21" },
        { "SMB", "", "445" }, { "MAIL", "", "80" },    { "RDP", "", "3389" }, { "ftp", "", "" },
        { "WEB", "", "" },    { "FTP", "21x", "21x" }, // typed text is stored as it is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.tag + "/" + c.typed).toStdString());
        form.C_tag = c.tag;
        form.port->setText(c.typed);
        // Calls the close handler directly, without showing the dialog; it both stores the port
        // and writes the filled value back into the field.
        form.FormClose();
        EXPECT_EQ(read(c.tag, "port"), c.stored);
        EXPECT_EQ(form.port->text(), c.stored);
    }
}

TEST_F(ServerDialog, EntryTravelsThroughTheSettingsFileWithTheScrambledPassword)
{
    // Runs once with a non-ASCII password and once with an empty one, so that both go through
    // scrambling and the file.
    for (const QString &password : { QStringLiteral("zyx ÆØÅ 42"), QString() }) {
        SCOPED_TRACE(password.toStdString());
        WhileShown edit(form, [&] {
            form.navn->setText("Kontor");
            form.server->setText("ftp.tavrolin.test");
            form.mappe->setText("inn");
            form.brukernavn->setText("kari");
            form.passord->setText(password);
            form.SSLL->setChecked(true);
        });
        form.ShowServerSetup("Oppsett FTP-server", "FTP");
        // Closed before the raw file is read, and reopened below before loading.
        kv_reg::CloseSettings();

        const QString text = QString::fromUtf8(TempEnvironment::readFile(kv_reg::IniFileName()));
        // Keys come in this order with CR LF line ends; port is filled as 21 from tag FTP, and the
        // checked box is stored as 1.
        EXPECT_TRUE(
            text.contains("[SERVER-SETTING-FTP]\r\nname=Kontor\r\nserver=ftp.tavrolin.test\r\n"
                          "folder=inn\r\nusername=kari\r\npassword="
                          + Felles::ScramblePassword(password) + "\r\nport=21\r\nSSL=1\r\n"))
            << text.toStdString();
        if (!password.isEmpty()) {
            // Only the scrambled form may be in the file, never the typed password.
            EXPECT_FALSE(text.contains(password));
        }

        kv_reg::OpenSettings();
        ftp::LoadFtpSettings();
        EXPECT_EQ(ftp::FtpServer, "ftp.tavrolin.test");
        EXPECT_EQ(ftp::FtpUser, "kari");
        EXPECT_EQ(ftp::FtpPassword, password);

        QString shown;
        // A second showing loads the stored entry into the fields, so the unscrambled password is
        // shown again.
        WhileShown look(form, [&] { shown = form.passord->text(); });
        form.ShowServerSetup("Oppsett FTP-server", "FTP");
        EXPECT_EQ(shown, password);
    }
}

TEST_F(ServerDialog, DoubleClickTogglesThePasswordMaskForTheRestOfTheRun)
{
    EXPECT_EQ(form.passord->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.passord->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                               form.passord),
              '*');
    EXPECT_EQ(form.passord->toolTip(), "Dobbelklikk for å skjule/vise passord i klartekst");

    QList<QLineEdit::EchoMode> seen;
    WhileShown click(form, [&] {
        seen.append(form.passord->echoMode());
        QTest::mouseDClick(form.passord, Qt::LeftButton);
        seen.append(form.passord->echoMode());
    });
    // Shown twice on one form: the second run starts in the Normal mode the first double-click
    // left, and its own double-click masks the password again.
    form.ShowServerSetup("Oppsett", "FTP");
    form.ShowServerSetup("Oppsett", "FTP");
    EXPECT_EQ(seen,
              QList<QLineEdit::EchoMode>({ QLineEdit::Password, QLineEdit::Normal,
                                           QLineEdit::Normal, QLineEdit::Password }));
}

TEST_F(ServerDialog, MissingSectionGetsTheDefaultsShownOnceForEditing)
{
    QStringList shown;
    WhileShown user(form, [&] {
        shown = { form.windowTitle(), form.navn->text(),       form.server->text(),
                  form.mappe->text(), form.brukernavn->text(), form.passord->text(),
                  form.port->text() };
        EXPECT_FALSE(form.SSLL->isChecked());
        EXPECT_EQ(form.focusWidget(), form.navn);
        form.server->setText("ftp.tavrolin.test");
    });

    // No section exists, so the dialog is shown once with defaults, and the server typed there is
    // what gets loaded.
    ftp::EnsureFtpSettings();

    EXPECT_EQ(user.shows, 1);
    EXPECT_EQ(shown,
              QStringList({ "Oppsett FTP-server", "Tavrolin FTP-server", ftp::DefaultFtpHost, "",
                            "anonymous", ftp::DefaultFtpPassword, "21" }));
    EXPECT_EQ(ftp::FtpServer, "ftp.tavrolin.test");
    EXPECT_EQ(ftp::FtpUser, "anonymous");
    EXPECT_EQ(ftp::FtpPassword, ftp::DefaultFtpPassword);
    // The default password is stored scrambled, like a typed one.
    EXPECT_EQ(read("FTP", "password"), Felles::ScramblePassword(ftp::DefaultFtpPassword));
    // Closing writes every key, the one the defaults leave out included.
    EXPECT_EQ(read("FTP", "SSL"), "0");
}

TEST_F(ServerDialog, EmptyServerResetsTheEntryAndAnEmptiedFieldIsNotAskedAgain)
{
    write("name", "Gammel");
    write("folder", "inn");
    write("username", "kari");
    write("password", Felles::ScramblePassword("x"));
    write("port", "2121");
    write("SSL", "1");
    // An empty server makes the stored entry count as missing: the dialog opens with defaults
    // instead of the old name, folder, user, password and port, though SSL=1 still shows checked.
    write("server", "");
    QStringList shown;
    WhileShown user(form, [&] {
        shown = { form.navn->text(), form.mappe->text(), form.brukernavn->text(),
                  form.passord->text(), form.port->text() };
        EXPECT_TRUE(form.SSLL->isChecked());
        // The user empties the server; shows stays 1 afterwards, so an emptied field does not
        // reopen the dialog.
        form.server->clear();
    });

    ftp::EnsureFtpSettings();

    EXPECT_EQ(user.shows, 1);
    EXPECT_EQ(
        shown,
        QStringList({ "Tavrolin FTP-server", "", "anonymous", ftp::DefaultFtpPassword, "21" }));
    EXPECT_EQ(ftp::FtpServer, "");
    EXPECT_EQ(read("FTP", "SSL"), "1");
}

TEST_F(ServerDialog, EmptyLoginFallsBackInMemoryWithoutTheDialog)
{
    write("server", "ftp.tavrolin.test");
    // With a server present but an empty login, defaults are used in memory only, without the
    // dialog; the file keeps the empty values.
    write("username", "");
    write("password", "");
    WhileShown user(form, [] {});

    ftp::EnsureFtpSettings();

    EXPECT_EQ(user.shows, 0);
    EXPECT_EQ(ftp::FtpServer, "ftp.tavrolin.test");
    EXPECT_EQ(ftp::FtpUser, "anonymous");
    EXPECT_EQ(ftp::FtpPassword, ftp::DefaultFtpPassword);
    EXPECT_EQ(read("FTP", "username"), "");
    EXPECT_EQ(read("FTP", "password"), "");
}

} // namespace
