#include "app/backupoppsett.h"
#include "platform/ui.h"
#include "shared/kv_reg/settings.h"
#include "tests/common/tempenv.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

class TargetDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { kv_reg::OpenSettings(); }
    void TearDown() override { kv_reg::CloseSettings(); }

    static QString folder(const QString &key)
    {
        kv_reg::SetSection("FOLDERS");
        const QString value = kv_reg::IniReadString(key);
        kv_reg::ResetSection();
        return value;
    }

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
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.SpeedButton1->focusPolicy(), Qt::NoFocus);
}

TEST_F(TargetDialogTest, EveryCloseStoresTheFieldsAsTyped)
{
    const std::pair<const char *, std::function<void(TBackupOppsettForm &)>> closers[] = {
        { "close box", [](TBackupOppsettForm &d) { d.close(); } },
        { "Esc", [](TBackupOppsettForm &d) { QTest::keyClick(d.WindowsFolder, Qt::Key_Escape); } },
    };
    for (const auto &[name, closeDialog] : closers) {
        SCOPED_TRACE(name);
        kv_reg::SetSection("FOLDERS");
        kv_reg::IniWriteString("backup_folder", "/srv/gammel/");
        kv_reg::IniWriteString("windows_backup_folder", "/srv/uendret");
        kv_reg::ResetSection();
        kv_reg::IniWriteBool("GenerateBackupBatFile", false);

        dialog.show();
        EXPECT_EQ(dialog.TavrolinFolder->text(), "/srv/gammel/");
        dialog.TavrolinFolder->clear();
        QTest::keyClicks(dialog.TavrolinFolder, "D:\\Kopi");
        QTest::mouseClick(dialog.GenBAT, Qt::LeftButton, {}, QPoint(7, 8));
        closeDialog(dialog);

        EXPECT_FALSE(dialog.isVisible());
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
    };
    const PickCase cases[] = {
        { "picked folder", "", "/srv/kopi", "/srv/kopi/" },
        { "root keeps its one separator", "/srv", "/", "/" },
        { "cancel keeps the text and ends it", "/srv/kopi", std::nullopt, "/srv/kopi/" },
        { "cancel on an empty field leaves it empty", "", std::nullopt, "" },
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
            ui.folderAnswers = { c.answer };
            field->setText(c.field);
            other->setText("/srv/annen");
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(field->text(), c.result);
            EXPECT_EQ(other->text(), "/srv/annen");
            ASSERT_EQ(ui.browserCalls.size(), 1);
            EXPECT_EQ(ui.browserCalls[0].title, "Valg mappe");
            EXPECT_EQ(ui.browserCalls[0].start, c.field);
        }
    }
}

} // namespace
