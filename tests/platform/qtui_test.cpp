#include "platform/qtui.h"
#include "tests/common/tempenv.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace platform;

namespace {

// Runs `inspect` on the modal dialog once it is up; the dialog's own loop keeps the test going.
// A dialog that `inspect` left open is closed, so a failed check cannot hang the test.
void whenModal(std::function<void(QWidget *)> inspect)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            inspect(modal);
            if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible())
                dialog->reject();
        }
    });
    poll->start(10);
}

} // namespace

TEST(QtUi, ErrorBoxIsCaptionedFeilWithOnlyOk)
{
    QtUi qtUi;
    QString title, text;
    QList<QAbstractButton *> buttons;
    whenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        buttons = box->buttons();
        box->button(QMessageBox::Ok)->click();
    });
    qtUi.showError("Feil under lukking av fil");
    EXPECT_EQ(title, "FEIL");
    EXPECT_EQ(text, "Feil under lukking av fil");
    EXPECT_EQ(buttons.size(), 1);
}

TEST(QtUi, NestedWaitCursorsEndAtTheOutermost)
{
    QtUi qtUi;
    qtUi.beginWaitCursor();
    qtUi.beginWaitCursor();
    qtUi.endWaitCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    qtUi.endWaitCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(QtUi, FolderBrowserStartsInAnExistingFolderAndCancelsToNothing)
{
    TempEnvironment env;
    QtUi qtUi;
    QString shownFolder;
    bool dirsOnly = false;
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        shownFolder = dialog->directory().absolutePath();
        dirsOnly = dialog->fileMode() == QFileDialog::Directory
            && dialog->testOption(QFileDialog::ShowDirsOnly);
        dialog->reject();
    });
    EXPECT_EQ(qtUi.selectDirectory("Velg mappe", env.userProfile() + "/"), std::nullopt);
    EXPECT_EQ(shownFolder, env.userProfile());
    EXPECT_TRUE(dirsOnly);
}

TEST(QtUi, FolderBrowserGivesTheChosenFolder)
{
    TempEnvironment env;
    QtUi qtUi;
    whenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(env.workDir());
        static_cast<QDialog *>(dialog)->accept();
    });
    EXPECT_EQ(qtUi.selectDirectory("Velg mappe", env.path() + "/missing"), env.workDir());
}

TEST(QtUi, OnceAStopIsAskedNoDialogOpens)
{
    QtUi qtUi;
    qtUi.stopAsking();
    // A dialog that opened anyway is closed, so the test ends and tells.
    QStringList opened;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            opened.append(dialog->windowTitle());
            dialog->reject();
        }
    });
    guard.start(10);

    // The texts still reach standard error, each led by the caption once.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(channel[1], STDERR_FILENO);
    qtUi.showError("Feil under lukking av fil");
    qtUi.showError("FEIL: Kan ikke lese loggfilen /a/b.log");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(channel[1]);
    QByteArray written;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, n);
    ::close(channel[0]);

    EXPECT_EQ(qtUi.selectDirectory("Velg mappe", {}), std::nullopt);
    EXPECT_EQ(opened, QStringList());
    EXPECT_EQ(written, "FEIL: Feil under lukking av fil\nFEIL: Kan ikke lese loggfilen /a/b.log\n");
}
