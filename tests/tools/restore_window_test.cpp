#include "app/gjenopprett.h"
#include "mirror/targetmark.h"
#include "platform/ui.h"
#include "shared/kv_reg/settingkeys.h"
#include "shared/kv_reg/settings.h"
#include "tests/common/tempenv.h"
#include "tests/common/wait.h"
#include "tests/tools/toolprocess.h"
#include "tests/tools/toolrun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QThread>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

void mirrorRun(const QString &source, const QString &target)
{
    const ToolResult r = runTool(toolPath(QStringLiteral("synk32.exe")),
                                 { source, target, "-R", "-O", "-C", "-M" }, noDisplay());
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
}

QTreeWidgetItem *itemNamed(QTreeWidget *tree, const QString &text)
{
    const QList<QTreeWidgetItem *> found
        = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found[0] : nullptr;
}

class RestoreWindowTest : public ::testing::Test
{
protected:
    void SetUp() override { kv_reg::OpenSettings(); }
    void TearDown() override { kv_reg::CloseSettings(); }

    TempEnvironment env;
    platform::ScopedRecordingUi ui;
};

} // namespace

// A folder is listed as a file manager lists it: folders first, then names as they are read,
// numbers by their value, capitals beside small letters, and æ, ø, å after z.
TEST_F(RestoreWindowTest, AFolderListsItsFoldersFirstAndNamesAsTheyAreRead)
{
    const QString source = env.path() + "/kilde", mirror = env.path() + "/speil";
    for (const char *name : { "zebra.txt", "øvelse.txt", "faktura 10.txt", "b.txt", "Ærlig.txt",
                              "faktura 2.txt", "A.txt", "Rapporter/r.txt" })
        TempEnvironment::writeFile(source + '/' + QString::fromUtf8(name), "x");
    mirrorRun(source, mirror);

    TGjenopprettForm window;
    window.OpenMirror(mirror);
    QStringList shown;
    for (int i = 0; i < window.Filer->topLevelItemCount(); ++i)
        shown << window.Filer->topLevelItem(i)->text(0);
    EXPECT_EQ(shown.join(" | ").toStdString(),
              QString("Rapporter | A.txt | b.txt | faktura 2.txt | faktura 10.txt | zebra.txt | "
                      "Ærlig.txt | øvelse.txt")
                  .toStdString());
}

// The mirrors of the settings' targets and of the tool's record are offered; another is opened
// from the folder picker.
TEST_F(RestoreWindowTest, OffersTheKnownMirrorsAndOpensAnother)
{
    const QString source = env.path() + "/kilde";
    TempEnvironment::writeFile(source + "/a.txt", "a");
    const QString backup = env.path() + "/backup";
    kv_reg::write(kv_reg::keys::WindowsBackupFolder, backup);
    mirrorRun(source, backup + "/Mine dokumenter");
    const QString recorded = env.path() + "/usb/speil";
    mirrorRun(source, recorded);
    const QString elsewhere = env.path() + "/annet speil";
    mirrorRun(source, elsewhere);
    ASSERT_TRUE(QFile::remove(synk32::targetRecordPath()));
    mirrorRun(source, recorded); // the record now names this one alone

    TGjenopprettForm window;
    QStringList offered;
    for (int i = 0; i < window.Speil->count(); ++i)
        offered << window.Speil->itemData(i).toString();
    EXPECT_EQ(offered, (QStringList { backup + "/Mine dokumenter", recorded }));

    ui.folderAnswers = { elsewhere };
    window.AapneSpeil->click();
    EXPECT_EQ(window.Speil->currentData().toString(), elsewhere);
    EXPECT_EQ(window.Tidspunkt->item(0)->text(), "Nå");
    EXPECT_NE(itemNamed(window.Filer, "a.txt"), nullptr);
}

// A target on another computer is offered as it is written, not as a folder of the same name in
// the working folder; it is opened only when chosen, and a server that cannot be reached is named.
TEST_F(RestoreWindowTest, ATargetOnAnotherComputerIsOfferedAndOpenedWhenChosen)
{
    kv_reg::write(kv_reg::keys::BackupFolder, "kari@nas.invalid:/backup/");
    ASSERT_TRUE(synk32::recordMountRoot("ssh://kari@nas.invalid:2222/kopi", "/"));
    synk32::Mark mark;
    mark.source = env.path() + "/kilde";
    for (const QString lookalike :
         { "kari@nas.invalid:/backup", "ssh:/kari@nas.invalid:2222/kopi" }) {
        ASSERT_TRUE(QDir().mkpath(lookalike));
        ASSERT_TRUE(synk32::writeMark(lookalike, mark));
    }

    TGjenopprettForm window;
    QStringList offered;
    for (int i = 0; i < window.Speil->count(); ++i)
        offered << window.Speil->itemData(i).toString();
    EXPECT_EQ(offered,
              (QStringList { "kari@nas.invalid:/backup/", "ssh://kari@nas.invalid:2222/kopi" }));
    EXPECT_EQ(window.Speil->currentIndex(), -1);
    EXPECT_EQ(window.Tidspunkt->count(), 0);

    window.Speil->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return !window.isOpening(); }));
    EXPECT_EQ(window.Tidspunkt->count(), 0);
    EXPECT_TRUE(window.Resultat->text().contains("Speilet kan ikke åpnes: finner ingen maskin som "
                                                 "heter nas.invalid"))
        << window.Resultat->text().toStdString();
    EXPECT_FALSE(window.Gjenopprett->isEnabled());
}

// A server that takes the connection and never answers leaves the window at the user's hand: the
// opening says it waits, can be given up at once, and otherwise ends in the line naming the server.
TEST_F(RestoreWindowTest, AServerThatNeverAnswersLeavesTheWindowAtHand)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString target = QStringLiteral("ssh://127.0.0.1:%1/speil").arg(silent.serverPort());
    TGjenopprettForm window;
    window.show();
    const auto threads = [&] { return window.findChildren<QThread *>().size(); };

    window.OpenMirror(target);
    // Back while the connection waits, so the window's thread is free for its events.
    EXPECT_TRUE(window.isOpening());
    EXPECT_EQ(window.Resultat->text(), "Kobler til " + target + " ...");
    EXPECT_TRUE(window.Avbryt->isEnabled());
    EXPECT_FALSE(window.Speil->isEnabled());
    EXPECT_FALSE(window.Gjenopprett->isEnabled());

    window.Avbryt->click();
    EXPECT_FALSE(window.isOpening());
    EXPECT_TRUE(window.Speil->isEnabled());
    EXPECT_FALSE(window.Avbryt->isEnabled());
    // The given-up connection ends without waiting for the server, and says nothing after.
    ASSERT_TRUE(waitUntil([&] { return threads() == 0; }));
    EXPECT_EQ(window.Resultat->text(), "Åpningen av speilet ble avbrutt.");

    window.OpenMirror(target);
    ASSERT_TRUE(waitUntil([&] { return !window.isOpening(); }));
    EXPECT_EQ(window.Tidspunkt->count(), 0);
    EXPECT_TRUE(window.Resultat->text().startsWith(
        "Speilet kan ikke åpnes: serveren 127.0.0.1 svarte ikke innen 15 sekunder"))
        << window.Resultat->text().toStdString();
    EXPECT_TRUE(window.Speil->isEnabled());
}

// A file of an earlier moment, chosen in its tree, comes back into a chosen folder with its
// content of then; the versions show its contents, and a deleted file shows only when asked.
TEST_F(RestoreWindowTest, RestoresAChosenFileOfAMomentIntoAFolder)
{
    const QString source = env.path() + "/kilde", mirror = env.path() + "/speil";
    TempEnvironment::writeFile(source + "/brev/a.txt", "første");
    TempEnvironment::writeFile(source + "/b.txt", "b");
    mirrorRun(source, mirror);
    TempEnvironment::writeFile(source + "/brev/a.txt", "den andre utgaven");
    QFile::remove(source + "/b.txt");
    mirrorRun(source, mirror);

    TGjenopprettForm window;
    window.OpenMirror(mirror);
    window.show();
    ASSERT_EQ(window.Tidspunkt->count(), 3); // "Nå" and the two runs
    window.Tidspunkt->setCurrentRow(2);
    // The first run's moment holds b.txt, deleted since; the switch marks it.
    EXPECT_NE(itemNamed(window.Filer, "b.txt"), nullptr);
    EXPECT_EQ(itemNamed(window.Filer, "b.txt (slettet)"), nullptr);
    window.VisSlettede->click();
    EXPECT_NE(itemNamed(window.Filer, "b.txt (slettet)"), nullptr);
    EXPECT_EQ(itemNamed(window.Filer, "b.txt"), nullptr);
    window.Tidspunkt->setCurrentRow(0);
    EXPECT_EQ(itemNamed(window.Filer, "b.txt"), nullptr);
    EXPECT_EQ(itemNamed(window.Filer, "b.txt (slettet)"), nullptr);
    window.Tidspunkt->setCurrentRow(2);

    QTreeWidgetItem *file = itemNamed(window.Filer, "a.txt");
    ASSERT_NE(file, nullptr);
    file->setSelected(true);
    ASSERT_EQ(window.Versjoner->topLevelItemCount(), 2);
    EXPECT_EQ(window.Versjoner->topLevelItem(0)->text(0), "Nå");
    EXPECT_EQ(window.Versjoner->topLevelItem(1)->text(0), window.Tidspunkt->item(2)->text());

    const QString into = env.path() + "/tilbake";
    ui.folderAnswers = { into };
    window.GjenopprettTil->click();
    EXPECT_TRUE(waitUntil([&] { return !window.isRestoring(); }));
    EXPECT_EQ(TempEnvironment::readFile(into + "/brev/a.txt"), "første");
    EXPECT_FALSE(QFileInfo::exists(into + "/b.txt"));
    EXPECT_EQ(window.Resultat->text(), "1 gjenopprettet, 0 ikke gjenopprettet.");
    EXPECT_TRUE(window.Gjenopprett->isEnabled());
}
