/*
 * Drives the main backup window, its settings dialog and the schedule dialog inside the test
 * process with QTest, against a TempEnvironment's folders. The fixture opens the settings store
 * before each test and closes it after, and it also clears the static TSystemBackupForm::Loading,
 * so one test cannot leave it set for the next. Selections move between the tests, the forms and
 * the store as arrays of backup::BoxCount bools indexed by backup::Box, and Keys gives each index
 * its setting name. A typical test writes settings, builds a form, clicks boxes as a user would,
 * then compares ticks, enabled states, hints, and what closing the form stored.
 */
#include "app/backupoppsett.h"
#include "app/gjenopprett.h"
#include "app/systembackup.h"
#include "app/tidsplan.h"
#include "app/tidsplanform.h"
#include "mirror/targetmark.h"
#include "shared/kv_reg/settings.h"
#include "tests/common/largefont.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Boxes = std::array<bool, backup::BoxCount>;

// Setting names in backup::Box order: Keys[box] is the key for that box, so this order has to
// match the enum's.
const std::array<QString, backup::BoxCount> Keys {
    "backup_profile",     "backup_minedokumenter",
    "backup_minebilder",  "backup_lokaleinstillinger",
    "backup_programdata", "backup_tavrolinprogram",
    "backup_data",        "backup_etc",
    "backup_xml"
};

class MainWindowTest : public ::testing::Test
{
protected:
    // A store opened for each test, so every form in a test reads and writes the same settings.
    void SetUp() override { kv_reg::OpenSettings(); }
    void TearDown() override
    {
        // Loading is static and outlives the form, so a test that fails while it is true would
        // otherwise leave the later tests' forms with it set.
        TSystemBackupForm::Loading = false;
        kv_reg::CloseSettings();
    }

    // Writes true for each listed box and leaves all other keys as they are. Callers that need an
    // exact selection clear the section first.
    static void saveSelection(std::initializer_list<backup::Box> ticked)
    {
        // The reads and writes below go to the BACKUP section.
        const kv_reg::ScopedSection section("BACKUP");
        for (backup::Box box : ticked)
            kv_reg::IniWriteBool(Keys[box], true);
    }
    // Reads each of the BoxCount keys back as a bool, in Keys order, so the result compares
    // directly with a tick mask.
    static Boxes storedSelection()
    {
        Boxes stored {};
        const kv_reg::ScopedSection section("BACKUP");
        for (int i = 0; i < backup::BoxCount; ++i)
            stored[i] = kv_reg::IniReadBool(Keys[i]);
        return stored;
    }
    // Reads the form's live tick states in the same index order as Keys.
    static Boxes ticks(const TSystemBackupForm &form)
    {
        Boxes result {};
        for (int i = 0; i < backup::BoxCount; ++i)
            result[i] = form.boxes()[i]->isChecked();
        return result;
    }
    // Reads the enabled states, which the form derives from the ticks by the folder tree.
    static Boxes enabled(const TSystemBackupForm &form)
    {
        Boxes result {};
        for (int i = 0; i < backup::BoxCount; ++i)
            result[i] = form.boxes()[i]->isEnabled();
        return result;
    }
    // A click on the tick square, as the user makes it.
    static void click(QCheckBox *box)
    {
        // An ASSERT inside a void helper only returns from the helper; the failure is recorded and
        // the test goes on.
        ASSERT_TRUE(box->isEnabled()) << box->text().toStdString();
        const bool before = box->isChecked();
        // The click lands 7 pixels in from the left edge, at half the box's height. The check
        // after it proves that the box toggled rather than the click missing it.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(7, box->height() / 2));
        ASSERT_NE(before, box->isChecked()) << box->text().toStdString();
    }

    // Made anew for each test as a fixture member, before SetUp runs.
    TempEnvironment env;
};

// Order of the masks: Profil, MineDokumenter, MineBilder, LokaleInstillinger, Programdata,
// TavrolinProgram, data, etc, xml.
constexpr Boxes none {};
// Sets just the listed indices. Given the order above, only({ MineBilder }) is true at index 2
// only.
Boxes only(std::initializer_list<backup::Box> set)
{
    Boxes result {};
    for (backup::Box box : set)
        result[box] = true;
    return result;
}
// Starts from all true and clears the listed indices: allBut({}) is all true, and allBut({ data,
// etc, xml }) leaves the last three false.
Boxes allBut(std::initializer_list<backup::Box> set)
{
    Boxes result;
    result.fill(true);
    for (backup::Box box : set)
        result[box] = false;
    return result;
}

// One scenario: the ticks stored before the form opens, the clicks made in order, and the state
// expected afterwards.
struct SelectionCase
{
    const char *name;
    std::initializer_list<backup::Box> saved;
    std::initializer_list<backup::Box> clicks;
    // The expected ticks after the clicks; closing the form must store exactly these.
    Boxes ticked;
    Boxes enabled;
    // Expected both for the Start button's enabled state and for AnyChecked.
    bool startEnabled;
    bool windowsTree = true; // the profile's Windows-named folders; else the desktop's own
};

TEST_F(MainWindowTest, RestoresClicksAndStoresTheSelectionByTheTreeRules)
{
    using namespace backup;
    // Example: with MineBilder saved, a click on MineDokumenter leaves both ticked but disables
    // MineBilder, whose folder lies inside the documents folder in the Windows tree. In the
    // desktop tree the same two boxes stay separate choices.
    const SelectionCase cases[] = {
        { "first start ticks the Tavrolin data",
          {},
          {},
          only({ TavrolinProgram }),
          allBut({ data, etc, xml }),
          true },
        { "whole profile saved", { Profil }, {}, only({ Profil }), only({ Profil }), true },
        { "whole profile disables, never unticks",
          { TavrolinProgram },
          { Profil },
          only({ TavrolinProgram, Profil }),
          only({ Profil }),
          true },
        { "a parent disables its ticked child",
          { MineBilder },
          { MineDokumenter },
          only({ MineBilder, MineDokumenter }),
          allBut({ MineBilder }),
          true },
        { "application data covers the Tavrolin sets",
          { data, xml },
          { Programdata },
          only({ data, xml, Programdata }),
          allBut({ TavrolinProgram, data, etc, xml }),
          true },
        { "unticking everything disables Start", {}, { TavrolinProgram }, none, allBut({}), false },
        { "unticking a parent enables its children again",
          { Profil, MineBilder },
          { Profil },
          only({ MineBilder }),
          allBut({}),
          true },
        // The desktop's pictures folder lies beside its documents folder, not in it.
        { "pictures beside the documents are a choice of their own",
          { MineDokumenter },
          { MineBilder },
          only({ MineDokumenter, MineBilder }),
          allBut({}),
          true,
          false },
        { "the profile holds the desktop's folders",
          { MineBilder },
          { Profil },
          only({ MineBilder, Profil }),
          only({ Profil }),
          true,
          false },
    };
    // Every set lies in the profile, the application data too, as on Windows.
    const QString home = env.path();
    // HOME and USERPROFILE point at the same temporary path, so both kinds of tree resolve inside
    // it.
    ScopedEnv profile("USERPROFILE", home);
    ScopedEnv homeVar("HOME", home);
    // The XDG user-dirs file gives the desktop's documents and pictures folders that the
    // windowsTree false cases create.
    TempEnvironment::writeFile(home + "/.config/user-dirs.dirs",
                               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\n"
                               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    for (const SelectionCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the Windows-named trees are cleared between cases; Dokumenter and Bilder stay once
        // a case has made them. A missing folder still counts as removed.
        for (const char *folder : { "/Mine Dokumenter", "/Lokale instillinger" })
            ASSERT_TRUE(QDir(home + folder).removeRecursively());
        for (const QString &folder : c.windowsTree
                 ? QStringList { "/Mine Dokumenter/Mine bilder", "/Lokale instillinger" }
                 : QStringList { "/Dokumenter", "/Bilder" })
            ASSERT_TRUE(QDir().mkpath(home + folder));
        {
            // Every key is set false first, so saveSelection below leaves exactly c.saved rather
            // than adding to what the last case stored.
            const kv_reg::ScopedSection section("BACKUP");
            for (const QString &key : Keys)
                kv_reg::IniWriteBool(key, false);
        }
        saveSelection(c.saved);

        // A new form for each case reads the selection just stored.
        TSystemBackupForm form;
        form.show();
        const auto boxes = form.boxes();
        for (Box box : c.clicks)
            click(boxes[box]);

        EXPECT_EQ(ticks(form), c.ticked);
        EXPECT_EQ(enabled(form), c.enabled);
        // Profil stays enabled in every case, since no box contains the whole profile.
        EXPECT_TRUE(form.Profil->isEnabled());
        EXPECT_EQ(form.StartKnapp->isEnabled(), c.startEnabled);
        // AnyChecked must agree with the Start button.
        EXPECT_EQ(form.AnyChecked(), c.startEnabled);

        // Closing is what stores the selection. Boxes that are disabled but ticked are stored as
        // ticked too.
        form.close();
        EXPECT_EQ(storedSelection(), c.ticked);
    }
}

TEST_F(MainWindowTest, NothingTickedIsStoredAndTheNextStartTicksTheTavrolinDataAgain)
{
    {
        TSystemBackupForm form;
        form.show();
        // On a first start only TavrolinProgram is ticked, so this click leaves nothing ticked.
        click(form.TavrolinProgram);
        form.close();
    }
    {
        const kv_reg::ScopedSection section("BACKUP");
        for (const QString &key : Keys)
            EXPECT_EQ(kv_reg::IniReadString(key), "0") << key.toStdString();
    }

    // A store whose keys are all 0 is treated like a first start, and the default tick comes back.
    TSystemBackupForm again;
    again.show();
    EXPECT_EQ(ticks(again), only({ backup::TavrolinProgram }));
}

TEST_F(MainWindowTest, HintsNameTheSourceFoldersAndTheStoredTargets)
{
    {
        const kv_reg::ScopedSection section("FOLDERS");
        // The stored target texts become the button hints as they are written, whatever their
        // form.
        kv_reg::IniWriteString("backup_folder", "D:\\Kopi");
        kv_reg::IniWriteString("windows_backup_folder", "/srv/kopi/windows");
    }
    const QString profile = env.userProfile();
    // Creating the Windows-named folders makes the source hints name them.
    ASSERT_TRUE(QDir().mkpath(profile + "/Mine Dokumenter/Mine bilder"));
    ASSERT_TRUE(QDir().mkpath(profile + "/Lokale instillinger"));

    TSystemBackupForm form;
    form.show();
    EXPECT_EQ(form.Profil->toolTip(), profile);
    EXPECT_EQ(form.MineDokumenter->toolTip(), profile + "/Mine Dokumenter");
    EXPECT_EQ(form.MineBilder->toolTip(), profile + "/Mine Dokumenter/Mine bilder");
    EXPECT_EQ(form.LokaleInstillinger->toolTip(), profile + "/Lokale instillinger");
    EXPECT_EQ(form.Programdata->toolTip(), env.appData());
    EXPECT_EQ(form.TavrolinProgram->toolTip(), env.root());
    EXPECT_EQ(form.data->toolTip(), env.root() + "data/");
    EXPECT_EQ(form.etc->toolTip(), env.root() + "etc/");
    EXPECT_EQ(form.xml->toolTip(), env.root() + "xml/");
    EXPECT_EQ(form.StartKnapp->toolTip(), "D:\\Kopi");
    EXPECT_EQ(form.OppsettKnapp->toolTip(), "/srv/kopi/windows");
    // Resolving the Tavrolin sets creates their folders inside the root.
    EXPECT_TRUE(QDir(env.root() + "xml").exists());

    // The environment is read again at every refresh. The other profile has none of the
    // literal folders, so the hints name the desktop's own folders, which are copied instead.
    const QString other = env.path() + "/annen";
    // Each ScopedEnv replaces one variable for the rest of the test.
    ScopedEnv otherProfile("USERPROFILE", other);
    ScopedEnv otherHome("HOME", other);
    ScopedEnv otherAppData("APPDATA", other + "/appdata");
    ScopedEnv configHome("XDG_CONFIG_HOME", other + "/oppsett");
    TempEnvironment::writeFile(other + "/oppsett/user-dirs.dirs",
                               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumenter\"\n"
                               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    // The click causes a refresh, and the refresh rereads the changed environment.
    click(form.MineBilder);
    EXPECT_EQ(form.Profil->toolTip(), other);
    EXPECT_EQ(form.MineDokumenter->toolTip(), other + "/Dokumenter");
    EXPECT_EQ(form.MineBilder->toolTip(), other + "/Bilder");
    // With no Lokale instillinger folder in the other profile, the local settings hint names
    // XDG_CONFIG_HOME.
    EXPECT_EQ(form.LokaleInstillinger->toolTip(), other + "/oppsett");
    EXPECT_EQ(form.Programdata->toolTip(), other + "/appdata");
}

TEST_F(MainWindowTest, TicksSetFromCodeRefreshUnlessLoading)
{
    TSystemBackupForm form;
    form.show();
    form.Profil->setChecked(true);
    // Outside loading, a tick set from code refreshes at once: ticking Profil disables its child.
    EXPECT_FALSE(form.MineDokumenter->isEnabled());

    // While Loading is set, changes from code do not refresh the boxes. MineDokumenter stays
    // disabled although Profil is now unticked, and so does MineBilder, which Profil had disabled.
    TSystemBackupForm::Loading = true;
    form.Profil->setChecked(false);
    form.MineBilder->setChecked(true);
    EXPECT_FALSE(form.MineDokumenter->isEnabled());
    EXPECT_FALSE(form.MineBilder->isEnabled());
    TSystemBackupForm::Loading = false;
    // Oppdater applies the current ticks, and both children are enabled again.
    form.Oppdater();
    EXPECT_TRUE(form.MineDokumenter->isEnabled());
    EXPECT_TRUE(form.MineBilder->isEnabled());
}

TEST_F(MainWindowTest, AfterTheSettingsDialogTheButtonHintsAndBatchModeFollowIt)
{
    TSystemBackupForm form;
    TBackupOppsettForm dialog(&form);
    form.show();
    // Batch mode is off and the Start hint is empty until the dialog stores something.
    EXPECT_FALSE(form.GenBat);
    EXPECT_EQ(form.StartKnapp->toolTip(), "");

    bool dialogWasModal = false;
    // The click below opens the dialog modally and does not return while it is open. The zero
    // timer's lambda therefore runs inside the dialog's event loop, where it types the values and
    // closes the dialog.
    QTimer::singleShot(0, &dialog, [&] {
        dialogWasModal = QApplication::activeModalWidget() == &dialog;
        QTest::keyClicks(dialog.TavrolinFolder, "D:\\Kopi");
        QTest::keyClicks(dialog.WindowsFolder, "E:\\");
        // Clicks 7 pixels in from the left edge of the GenBAT box, on its tick square, to turn
        // batch mode on.
        QTest::mouseClick(dialog.GenBAT, Qt::LeftButton, {}, QPoint(7, 8));
        dialog.close();
    });
    // Returns only once the dialog is closed, so the checks below see the form after the dialog's
    // values have reached it.
    QTest::mouseClick(form.OppsettKnapp, Qt::LeftButton);

    EXPECT_TRUE(dialogWasModal);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(form.StartKnapp->toolTip(), "D:\\Kopi");
    EXPECT_EQ(form.OppsettKnapp->toolTip(), "E:\\");
    EXPECT_TRUE(form.GenBat);
}

TEST_F(MainWindowTest, TheSettingsDialogOpensCentredOverTheWindowEveryTime)
{
    TSystemBackupForm form;
    TBackupOppsettForm dialog(&form);
    form.show();
    // The second showing after the user has moved the window.
    for (const QPoint where : { QPoint(150, 100), QPoint(260, 170) }) {
        form.move(where);
        QPoint centre;
        // Measured while the dialog is open, since the lambda closes it right after. The
        // comparison below allows one pixel in total.
        QTimer::singleShot(0, &dialog, [&] {
            centre = dialog.geometry().center();
            dialog.close();
        });
        QTest::mouseClick(form.OppsettKnapp, Qt::LeftButton);
        EXPECT_LE((centre - form.geometry().center()).manhattanLength(), 1)
            << centre.x() << "," << centre.y();
    }
}

// A larger font than designed: every caption shows whole, and each box keeps its place.
TEST_F(MainWindowTest, EveryCaptionFitsWithALargerFont)
{
    // A 16-point font, larger than the layout was designed for.
    const ScopedLargeFont largeFont(16);
    TSystemBackupForm form;
    TBackupOppsettForm dialog(&form);

    // Each box's designed geometry; the dialog's GenBAT box is checked along with the window's
    // boxes.
    const struct
    {
        QCheckBox *box;
        QRect given;
    } cases[] = {
        { form.Profil, { 48, 32, 145, 17 } },      { form.MineDokumenter, { 64, 56, 129, 17 } },
        { form.MineBilder, { 80, 80, 97, 17 } },   { form.LokaleInstillinger, { 64, 104, 97, 17 } },
        { form.Programdata, { 64, 128, 97, 17 } }, { form.TavrolinProgram, { 80, 152, 153, 17 } },
        { form.data, { 96, 176, 97, 17 } },        { form.etc, { 96, 200, 97, 17 } },
        { form.xml, { 96, 224, 97, 17 } },         { dialog.GenBAT, { 64, 128, 129, 17 } },
    };
    int widened = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.box->text().toStdString());
        EXPECT_EQ(c.box->pos(), c.given.topLeft());
        EXPECT_EQ(c.box->height(), c.given.height());
        // The width must be the designed one, or the size hint when that is larger. A 97-wide box
        // whose caption needs 120 pixels becomes 120 wide, while its position and height never
        // change.
        EXPECT_EQ(c.box->width(), std::max(c.given.width(), c.box->sizeHint().width()));
        // Counts the boxes that had to grow, which proves that the font tests the widening at all.
        widened += c.box->width() > c.given.width();
    }
    EXPECT_GT(widened, 0) << "the font is large enough to need it";
}

TEST_F(MainWindowTest, FixedWindowWithStartFocusedAndTheDesignedTabOrder)
{
    TSystemBackupForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Waits until the window is active, so the focus check below sees where focus settled.
    EXPECT_EQ(form.windowTitle(), "Tavrolin Sikkerhetskopi");
    // The original window, and below it the strip of the last backup.
    EXPECT_EQ(form.size(), QSize(272, 408));
    // The three strips stack to the full height: 248 + 80 + 80 = 408.
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, 272, 248));
    EXPECT_EQ(form.Panel2->geometry(), QRect(0, 248, 272, 80));
    EXPECT_EQ(form.StartKnapp->geometry(), QRect(48, 24, 73, 33));
    EXPECT_EQ(form.OppsettKnapp->geometry(), QRect(144, 24, 75, 33));
    EXPECT_EQ(form.Panel3->geometry(), QRect(0, 328, 272, 80));
    EXPECT_TRUE(form.Panel3->rect().contains(form.TidsplanKnapp->geometry()));
    EXPECT_TRUE(form.Panel3->rect().contains(form.GjenopprettKnapp->geometry()));
    // The same minimum and maximum size keep the window from being resized, with no maximize
    // button and a minimize button kept.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    // Start has the focus once the window is shown.
    EXPECT_EQ(QApplication::focusWidget(), form.StartKnapp);

    // Nothing ticked, so every box takes part in the round.
    click(form.TavrolinProgram);
    // The tab round starts at data and ends at the settings button, since Start is skipped while
    // it is disabled.
    const QList<QWidget *> expected { form.data,
                                      form.etc,
                                      form.xml,
                                      form.TavrolinProgram,
                                      form.MineDokumenter,
                                      form.LokaleInstillinger,
                                      form.Programdata,
                                      form.MineBilder,
                                      form.Profil,
                                      form.OppsettKnapp }; // Start is disabled now
    form.data->setFocus();
    QList<QWidget *> visited { QApplication::focusWidget() };
    // Tab is pressed expected.size() - 1 times on whichever widget holds focus, so the list
    // records one full round.
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, expected);

    // The strip's other button opens the restore window, a window of its own.
    form.GjenopprettKnapp->click();
    // The restore window is found as a child of the form, yet it must be a top-level window.
    auto *const restore = form.findChild<TGjenopprettForm *>();
    ASSERT_NE(restore, nullptr);
    EXPECT_TRUE(restore->isWindow());
    EXPECT_TRUE(restore->isVisible());
    restore->close();
}

// The strip reads what the tool recorded of the ticked sets' targets.
TEST_F(MainWindowTest, TheStripTellsWhenTheTickedSetsWereLastBackedUpAndWarnsWhenTooOld)
{
    // Hands the target to the tool with a trailing separator, and the sets' subfolders are
    // appended to it.
    const QString target = env.path() + "/kopi/";
    {
        const kv_reg::ScopedSection section("FOLDERS");
        kv_reg::IniWriteString("backup_folder", target);
    }
    // With only data and xml ticked, the strip weighs just these two sets.
    saveSelection({ backup::data, backup::xml });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case
    {
        const char *what;
        QDateTime data;
        QDateTime xml;
        QString text;
        bool warning;
    };
    // When one set lags behind, the text names it; a set 9 days old counts as too old and warns,
    // while both run today does not.
    const Case cases[] {
        { "never", {}, {}, "aldri", true },
        { "one set fresh, one never", now, {}, "Siste sikkerhetskopi av XML: aldri", true },
        { "both fresh", now, now, "Siste sikkerhetskopi: i dag", false },
        { "one past the limit", now, now.addDays(-9),
          "Siste sikkerhetskopi av XML: for 9 dager "
          "siden",
          true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Deletes the run record first, so each case sees only the runs it records.
        QFile::remove(synk32::runRecordPath());
        if (c.data.isValid()) {
            ASSERT_TRUE(synk32::recordRun(target + "data", true, false, c.data));
        }
        if (c.xml.isValid()) {
            ASSERT_TRUE(synk32::recordRun(target + "xml", true, false, c.xml));
        }
        TSystemBackupForm form;
        form.show();
        EXPECT_TRUE(form.SisteKopi->text().contains(c.text))
            << form.SisteKopi->text().toStdString();
        // The flag must match the expected warning exactly, not only the text.
        EXPECT_EQ(form.SisteKopiAdvarer, c.warning);
        // The warning shows in the strip's colours, not in its text alone.
        EXPECT_EQ(form.Panel3->palette().color(QPalette::Window)
                      != form.palette().color(QPalette::Window),
                  c.warning);
    }

    // Unticking the old set leaves the fresh one.
    TSystemBackupForm form;
    form.show();
    // Unticks xml, leaving data, whose run from the last case is today's.
    click(form.xml);
    EXPECT_FALSE(form.SisteKopiAdvarer);
    EXPECT_TRUE(form.SisteKopi->text().startsWith("Siste sikkerhetskopi: i dag"));

    // A run that ends while the window is open shows at once, not at the next refresh.
    QFile::remove(synk32::runRecordPath());
    // With the record removed, ticking xml again leaves both sets never backed up, so the strip
    // warns.
    click(form.xml);
    EXPECT_TRUE(form.SisteKopiAdvarer);
    ASSERT_TRUE(synk32::recordRun(target + "data", true, false, now));
    ASSERT_TRUE(synk32::recordRun(target + "xml", true, false, now));
    // Polls for up to 20 s while the form runs, and no click or Oppdater call happens in between.
    EXPECT_TRUE(waitUntil([&] { return !form.SisteKopiAdvarer; }, 20000))
        << form.SisteKopi->text().toStdString();
}

// A target on another computer, however typed, is looked up by the one text the tool records it
// under: the target it was given, its subfolder appended.
TEST_F(MainWindowTest, TheStripFindsTheRunsIntoATargetOnAnotherComputer)
{
    {
        const kv_reg::ScopedSection section("FOLDERS");
        // The target is typed as an ssh URL with a user, a host and a port.
        kv_reg::IniWriteString("backup_folder", "ssh://kari@nas:22/kopi/");
    }
    saveSelection({ backup::data, backup::xml });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Records the runs as user@host:/path with no port, and the strip must find them from the URL
    // above.
    ASSERT_TRUE(synk32::recordRun("kari@nas:/kopi/data", true, false, now));
    ASSERT_TRUE(synk32::recordRun("kari@nas:/kopi/xml", true, false, now.addDays(-9)));

    TSystemBackupForm form;
    form.show();
    // Only xml is 9 days old, so it alone is named and the strip warns.
    EXPECT_EQ(form.SisteKopi->text(), "Siste sikkerhetskopi av XML: for 9 dager siden");
    EXPECT_TRUE(form.SisteKopiAdvarer);
    // Unticking xml leaves data, backed up today, and the warning clears.
    click(form.xml);
    EXPECT_TRUE(form.SisteKopi->text().startsWith("Siste sikkerhetskopi: i dag"))
        << form.SisteKopi->text().toStdString();
    EXPECT_FALSE(form.SisteKopiAdvarer);
}

TEST_F(MainWindowTest, TheScheduleWindowShowsTheSettingsAndKeepsThemOnOK)
{
    {
        const kv_reg::ScopedSection section("TIDSPLAN");
        kv_reg::IniWriteString("mode", "daily");
        // 25:99 is not a valid time, so the dialog must show the schedule as off although the mode
        // says daily.
        kv_reg::IniWriteString("time", "25:99");
    }
    {
        TTidsplanForm dialog;
        EXPECT_TRUE(dialog.Av->isChecked()) << "a time that is none is off";
        EXPECT_FALSE(dialog.Klokkeslett->isEnabled());
        // No warning days are stored, so the spin box shows tidsplan::DefaultWarnDays.
        EXPECT_EQ(dialog.VarselDager->value(), tidsplan::DefaultWarnDays);
    }

    // Without a user manager the schedule is an autostart entry in the temporary config folder.
    ScopedEnv config("XDG_CONFIG_HOME", env.path() + "/config");
    ScopedEnv runtime("XDG_RUNTIME_DIR", env.path() + "/run");
    TTidsplanForm dialog;
    dialog.Daglig->setChecked(true);
    EXPECT_TRUE(dialog.Klokkeslett->isEnabled());
    dialog.Klokkeslett->setTime(QTime(18, 45));
    dialog.VarselDager->setValue(3);
    // Calls the OK handler directly and then reads the result and the message.
    dialog.OKKnappClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.Melding->text().toStdString();
    const tidsplan::ParsedSchedule stored = tidsplan::ReadSchedule();
    EXPECT_EQ(stored.schedule, (tidsplan::Schedule { tidsplan::Mode::Daily, QTime(18, 45) }));
    EXPECT_EQ(tidsplan::WarnAfterDays(), 3);
    // A daily schedule is stored as this autostart file in the temporary config folder.
    EXPECT_TRUE(QFile::exists(env.path() + "/config/autostart/sikkerhetskopi-tidsplan.desktop"));

    // A folder in the way: the window says so, stays open, and the schedule is off.
    TTidsplanForm again;
    again.show();
    // Replacing the autostart folder with a plain file makes writing the entry fail.
    QFile::remove(env.path() + "/config/autostart/sikkerhetskopi-tidsplan.desktop");
    QDir().rmdir(env.path() + "/config/autostart");
    TempEnvironment::writeFile(env.path() + "/config/autostart", "ikke en mappe");
    // Chooses a start at login, which needs the same autostart folder.
    again.Innlogging->setChecked(true);
    again.OKKnappClick();
    EXPECT_NE(again.result(), QDialog::Accepted);
    EXPECT_TRUE(again.Melding->text().startsWith("Tidsplanen kunne ikke slås på, og er nå av."))
        << again.Melding->text().toStdString();
    // The window grows to show the message whole, and the text above it too.
    again.layout()->activate();
    // activate applies the layout at once, so the label sizes are current. Each wrapping label
    // must be at least as tall as its text needs at its width.
    for (const QLabel *label : again.findChildren<QLabel *>()) {
        if (label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString();
    }
    // After the failure the schedule is off both in the window and in the store.
    EXPECT_TRUE(again.Av->isChecked());
    EXPECT_EQ(tidsplan::ReadSchedule().schedule.mode, tidsplan::Mode::Off);
}

} // namespace
