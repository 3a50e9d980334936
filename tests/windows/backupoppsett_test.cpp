/*
 * Tests the backup target dialog: how it reads and stores its two folders and the batch-file flag,
 * the folder buttons' menu with the folder picker, and the SSH target dialog with key creation.
 * Modal menus and dialogs are driven from inside their own event loops by onceShown, a timer that
 * polls the top-level windows and acts on the first visible one of the wanted type. A recording UI
 * stands in for the picker and error messages, so each test can check the calls made and the
 * answers given.
 */
#include "app/backupoppsett.h"
#include "app/sshmaalform.h"
#include "platform/sshkeys.h"
#include "platform/ui.h"
#include "shared/kv_reg/settings.h"
#include "tests/common/tempenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Runs `act` on the first shown window of type T (a menu, a dialog) from within the event loop
// that shows it; the returned timer keeps looking until then. The window is closed after, so a
// check that failed half-way leaves no test waiting on it.
template<typename T> std::unique_ptr<QTimer> onceShown(std::function<void(T *)> act)
{
    // The caller owns the timer and the lambda holds only a raw pointer, so dropping the returned
    // pointer deletes the timer and ends the search.
    auto timer = std::make_unique<QTimer>();
    QTimer *looking = timer.get();
    QObject::connect(looking, &QTimer::timeout, [looking, act] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<T *>(window); found && found->isVisible()) {
                // Stopping before act matters: act may start a nested event loop, for example a
                // menu action that opens a dialog, in which the timer would otherwise fire again
                // on the same still-visible window.
                looking->stop();
                act(found);
                found->close();
                return;
            }
        }
    });
    looking->start(10);
    return timer;
}

// Clicks the folder button and chooses `item` in the menu it opens, as a user does; the texts
// the menu offered.
QStringList chooseInMenu(QToolButton *button, const QString &item)
{
    QStringList offered;
    // Holding the returned timer in `menu` keeps it alive until the click below has returned.
    const auto menu = onceShown<QMenu>([&](QMenu *shown) {
        for (QAction *action : shown->actions()) {
            offered << action->text();
            if (action->text() == item)
                shown->setActiveAction(action);
        }
        // Return triggers the chosen action, which may in turn open the picker or a dialog. An
        // item that is not offered leaves no active action, and Escape then closes the menu with
        // nothing chosen.
        QTest::keyClick(shown, shown->activeAction() ? Qt::Key_Return : Qt::Key_Escape);
    });
    // The click returns only once the menu has closed, so `offered` is complete when it is
    // returned.
    QTest::mouseClick(button, Qt::LeftButton);
    return offered;
}

// The two menu entries, compared to the action texts exactly.
const QString Here = QStringLiteral("Mappe på denne maskinen...");
const QString Elsewhere = QStringLiteral("Annen maskin (SSH)...");

class TargetDialogTest : public ::testing::Test
{
protected:
    // The fixture builds `dialog` before SetUp opens the settings, yet the tests write settings
    // after that and still see them, so the dialog reads them when it is shown.
    void SetUp() override { kv_reg::OpenSettings(); }
    void TearDown() override { kv_reg::CloseSettings(); }

    static QString folder(const QString &key)
    {
        const kv_reg::ScopedSection section("FOLDERS");
        return kv_reg::IniReadString(key);
    }

    // Declared before `dialog`, so it is built before the dialog and destroyed after it.
    TempEnvironment env;
    TBackupOppsettForm dialog;
};

TEST_F(TargetDialogTest, EmptyWithoutSettings)
{
    dialog.show();
    EXPECT_EQ(dialog.TavrolinFolder->text(), "");
    EXPECT_EQ(dialog.WindowsFolder->text(), "");
    EXPECT_FALSE(dialog.GenBAT->isChecked());
    EXPECT_EQ(dialog.windowTitle(), "Oppsett sikkerhetskopi");
    EXPECT_EQ(dialog.size(), QSize(454, 166));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.SpeedButton1->focusPolicy(), Qt::NoFocus);
}

TEST_F(TargetDialogTest, EveryCloseStoresTheFieldsAsTyped)
{
    const std::pair<const char *, std::function<void(TBackupOppsettForm &)>> closers[] = {
        { "close box", [](TBackupOppsettForm &d) { d.close(); } },
        { "Esc", [](TBackupOppsettForm &d) { QTest::keyClick(d.WindowsFolder, Qt::Key_Escape); } },
    };
    // Each pass writes the settings again, so the second way of closing starts from the same
    // stored values as the first.
    for (const auto &[name, closeDialog] : closers) {
        SCOPED_TRACE(name);
        {
            const kv_reg::ScopedSection section("FOLDERS");
            kv_reg::IniWriteString("backup_folder", "/srv/gammel/");
            kv_reg::IniWriteString("windows_backup_folder", "/srv/uendret");
        }
        kv_reg::IniWriteBool("GenerateBackupBatFile", false);

        dialog.show();
        EXPECT_EQ(dialog.TavrolinFolder->text(), "/srv/gammel/");
        dialog.TavrolinFolder->clear();
        QTest::keyClicks(dialog.TavrolinFolder, "D:\\Kopi");
        // The click turns the stored false into the "1" read back below.
        QTest::mouseClick(dialog.GenBAT, Qt::LeftButton, {}, QPoint(7, 8));
        closeDialog(dialog);

        EXPECT_FALSE(dialog.isVisible());
        // Stored exactly as typed, with no separator added, while the untouched field keeps its
        // stored value.
        EXPECT_EQ(folder("backup_folder"), "D:\\Kopi");
        EXPECT_EQ(folder("windows_backup_folder"), "/srv/uendret");
        EXPECT_EQ(kv_reg::IniReadString("GenerateBackupBatFile"), "1");
    }
}

TEST_F(TargetDialogTest, FolderButtonsPickIntoTheirFieldEndingInTheSeparator)
{
    struct PickCase
    {
        const char *name;
        QString field;
        std::optional<QString> answer;
        QString result;
        QString start; // where the picker opens
    };
    // Each case runs for both buttons. A picked folder gains one trailing separator, but "/" stays
    // "/". Cancel ends non-empty local text with a separator. The picker opens at the field's text
    // when it is a local path and at "" when the field names another computer.
    const PickCase cases[] = {
        { "picked folder", "", "/srv/kopi", "/srv/kopi/", "" },
        { "root keeps its one separator", "/srv", "/", "/", "/srv" },
        { "cancel keeps the text and ends it", "/srv/kopi", std::nullopt, "/srv/kopi/",
          "/srv/kopi" },
        { "cancel on an empty field leaves it empty", "", std::nullopt, "", "" },
        // The picker shows this machine's folders only.
        { "a target on another computer stays on cancel", "kari@nas:/backup", std::nullopt,
          "kari@nas:/backup", "" },
        { "a folder here replaces a target elsewhere", "kari@nas:/backup", "/srv/kopi",
          "/srv/kopi/", "" },
    };
    dialog.show();
    for (QToolButton *button : { dialog.SpeedButton1, dialog.SpeedButton2 }) {
        QLineEdit *field
            = button == dialog.SpeedButton1 ? dialog.TavrolinFolder : dialog.WindowsFolder;
        QLineEdit *other
            = button == dialog.SpeedButton1 ? dialog.WindowsFolder : dialog.TavrolinFolder;
        for (const PickCase &c : cases) {
            SCOPED_TRACE(c.name);
            platform::ScopedRecordingUi ui;
            // A fresh recording UI per case holds the one answer for the single picker call;
            // std::nullopt is the cancel.
            ui.folderAnswers = { c.answer };
            field->setText(c.field);
            other->setText("/srv/annen");
            EXPECT_EQ(chooseInMenu(button, Here), QStringList({ Here, Elsewhere }));
            EXPECT_EQ(field->text(), c.result);
            EXPECT_EQ(other->text(), "/srv/annen");
            ASSERT_EQ(ui.browserCalls.size(), 1);
            EXPECT_EQ(ui.browserCalls[0].title, "Valg mappe");
            EXPECT_EQ(ui.browserCalls[0].start, c.start);
        }
    }
    // Each button keeps its place and size, and opens its menu on a click.
    EXPECT_EQ(dialog.SpeedButton1->geometry(), QRect(392, 40, 23, 22));
    EXPECT_EQ(dialog.SpeedButton2->geometry(), QRect(392, 88, 23, 22));
}

// The SSH dialog builds the target from its parts, makes the user a key and hands the target to
// the field; the dialog opened again reads it back.
TEST_F(TargetDialogTest, AnotherComputerIsChosenInADialogOfItsOwn)
{
    // This user name becomes the default in Bruker and appears in every target below.
    ScopedEnv user("USERNAME", "kari");
    ScopedEnv noAgent("SSH_AUTH_SOCK");
    platform::ScopedRecordingUi ui;
    dialog.show();
    dialog.TavrolinFolder->setText("/srv/tav/");
    dialog.WindowsFolder->setText("/srv/win/");

    bool seen = false;
    const auto fill = onceShown<TSshMaalForm>([&](TSshMaalForm *ssh) {
        seen = true;
        EXPECT_EQ(ssh->Bruker->text(), "kari");
        EXPECT_EQ(ssh->Port->value(), 22);
        EXPECT_FALSE(ssh->OKKnapp->isEnabled());
        // No key yet: one can be made here, and nothing is shown to hand over.
        EXPECT_FALSE(ssh->LagNokkel->isHidden());
        EXPECT_TRUE(ssh->OffentligNokkel->isHidden());

        struct Typed
        {
            QString host, folder;
            int port;
            QString shown; // a word of the line under the fields
            bool usable;
        };
        const Typed typed[] = {
            { "", "/backup", 22, "Skriv navnet eller adressen", false },
            { "nas", "", 22, "Skriv mappen", false },
            { "nas", "backup", 22, "Stien på den andre maskinen må begynne med /", false },
            { "-oProxyCommand=x", "/backup", 22, "ugyldig", false },
            { "nas", "/backup/", 22, "Målet blir: kari@nas:/backup", true },
            { "[fe80::1]", "/backup", 2222, "Målet blir: ssh://kari@[fe80::1]:2222/backup", true },
            { "nas", "/sikkerhetskopi/kontor", 2222,
              "Målet blir: ssh://kari@nas:2222/sikkerhetskopi/kontor", true },
        };
        // The rows run in order, so the last one leaves nas, 2222 and /sikkerhetskopi/kontor in
        // place for the OK click below.
        for (const Typed &t : typed) {
            SCOPED_TRACE(qPrintable(t.host + ' ' + t.folder));
            ssh->Maskin->setText(t.host);
            ssh->Mappe->setText(t.folder);
            ssh->Port->setValue(t.port);
            EXPECT_TRUE(ssh->Resultat->text().contains(t.shown))
                << qPrintable(ssh->Resultat->text());
            EXPECT_EQ(ssh->OKKnapp->isEnabled(), t.usable);
        }

        // Without ssh-keygen the user is told so, and can try again.
        {
            // A PATH holding only an empty folder hides ssh-keygen; it is restored when the block
            // ends, before the second click.
            QDir().mkpath(env.path() + "/tom");
            ScopedEnv path("PATH", env.path() + "/tom");
            QTest::mouseClick(ssh->LagNokkel, Qt::LeftButton);
        }
        ASSERT_EQ(ui.errors.size(), 1);
        EXPECT_TRUE(ui.errors[0].contains("ssh-keygen")) << qPrintable(ui.errors[0]);
        EXPECT_FALSE(ssh->LagNokkel->isHidden());

        // The second click finds ssh-keygen, adds no error and makes the key at the path checked
        // next.
        QTest::mouseClick(ssh->LagNokkel, Qt::LeftButton);
        EXPECT_EQ(ui.errors.size(), 1);
        const QString key = platform::sshFolder() + "/id_ed25519";
        EXPECT_EQ(platform::sshKeyFile(), key);
        EXPECT_TRUE(ssh->LagNokkel->isHidden());
        EXPECT_FALSE(ssh->OffentligNokkel->isHidden());
        EXPECT_TRUE(ssh->OffentligNokkel->isReadOnly());
        EXPECT_EQ(ssh->OffentligNokkel->toPlainText(), platform::publicSshKey(key));
        EXPECT_TRUE(ssh->NokkelHjelp->text().contains(".ssh/authorized_keys"));
        EXPECT_TRUE(ssh->NokkelHjelp->text().contains("«kari»"));
        QTest::mouseClick(ssh->Kopier, Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), platform::publicSshKey(key));

        QTest::mouseClick(ssh->OKKnapp, Qt::LeftButton);
    });
    chooseInMenu(dialog.SpeedButton2, Elsewhere);
    ASSERT_TRUE(seen);
    EXPECT_EQ(dialog.WindowsFolder->text(), "ssh://kari@nas:2222/sikkerhetskopi/kontor");
    EXPECT_EQ(dialog.TavrolinFolder->text(), "/srv/tav/");

    // Opened again, it reads the target back; the key made is shown; "Avbryt" changes nothing.
    seen = false;
    const auto reopen = onceShown<TSshMaalForm>([&](TSshMaalForm *ssh) {
        seen = true;
        EXPECT_EQ(ssh->Maskin->text(), "nas");
        EXPECT_EQ(ssh->Port->value(), 2222);
        EXPECT_EQ(ssh->Mappe->text(), "/sikkerhetskopi/kontor");
        EXPECT_TRUE(ssh->LagNokkel->isHidden());
        EXPECT_FALSE(ssh->OffentligNokkel->toPlainText().isEmpty());
        // A change followed by Avbryt must not reach the field.
        ssh->Maskin->setText("annen");
        QTest::mouseClick(ssh->AvbrytKnapp, Qt::LeftButton);
    });
    chooseInMenu(dialog.SpeedButton2, Elsewhere);
    ASSERT_TRUE(seen);
    EXPECT_EQ(dialog.WindowsFolder->text(), "ssh://kari@nas:2222/sikkerhetskopi/kontor");

    dialog.close();
    // Closing stores the SSH target in the same way as a typed folder.
    EXPECT_EQ(folder("windows_backup_folder"), "ssh://kari@nas:2222/sikkerhetskopi/kontor");
}

} // namespace
