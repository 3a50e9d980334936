/*
 * Checks the Qt user interface: its error box, the nested wait cursor, the folder picker and the
 * switch that stops all dialogs. A modal dialog blocks inside the call under test. So each such
 * test first arms a polling timer, whose ticks run inside the dialog's own event loop and inspect,
 * click or reject it. The blocking call then returns and the captured values are checked. The last
 * test also redirects standard error into a pipe to catch what is written instead of shown.
 */
#include "platform/folderpicker.h"
#include "platform/qtui.h"
#include "tests/common/tempenv.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <unistd.h>

using namespace platform;

namespace {

// Runs `inspect` on the modal dialog once it is up; the dialog's own loop keeps the test going.
// A dialog that `inspect` left open is closed, so a failed check cannot hang the test.
void whenModal(std::function<void(QWidget *)> inspect)
{
    // It has no parent, so it outlives this call and keeps firing until a modal widget appears;
    // deleteLater frees it from inside its own slot.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, inspect] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before `inspect` runs, so one call inspects one dialog only, even if the
            // next tick comes while the dialog is still open.
            poll->stop();
            poll->deleteLater();
            inspect(modal);
            if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible())
                dialog->reject();
        }
    });
    // Polls every 10 ms. It must be armed before the call that opens the dialog, because that call
    // returns only once the dialog closes.
    poll->start(10);
}

} // namespace

TEST(QtUi, ErrorBoxIsCaptionedFeilWithOnlyOkCentredOverTheWindow)
{
    QtUi qtUi;
    QWidget window;
    window.setGeometry(30, 40, 272, 328);
    window.show();
    QString title, text;
    QList<QAbstractButton *> buttons;
    QRect box;
    // An ASSERT here leaves only the lambda. whenModal then rejects the box, and the still-empty
    // captures fail the checks below.
    whenModal([&](QWidget *modal) {
        auto *errorBox = qobject_cast<QMessageBox *>(modal);
        ASSERT_NE(errorBox, nullptr);
        title = errorBox->windowTitle();
        text = errorBox->text();
        buttons = errorBox->buttons();
        box = errorBox->geometry();
        errorBox->button(QMessageBox::Ok)->click();
    });
    qtUi.showError("Feil under lukking av fil");
    EXPECT_EQ(title, "FEIL");
    EXPECT_EQ(text, "Feil under lukking av fil");
    EXPECT_EQ(buttons.size(), 1);
    // QRect's integer arithmetic puts the window's centre at (165, 203); a distance of one allows
    // for rounding when the box is centred.
    EXPECT_LE((box.center() - window.geometry().center()).manhattanLength(), 1)
        << box.center().x() << "," << box.center().y();
}

TEST(QtUi, NestedWaitCursorsEndAtTheOutermost)
{
    QtUi qtUi;
    // Begin and end nest like a stack: after two begins and one end the wait cursor is still the
    // override.
    qtUi.beginWaitCursor();
    qtUi.beginWaitCursor();
    qtUi.endWaitCursor();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    qtUi.endWaitCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(QtUi, FolderPickerShowsTheFolderTreeWithTheStartFolderSelected)
{
    TempEnvironment env;
    const QString a = env.path() + "/a";
    ASSERT_TRUE(QDir().mkpath(a + "/b"));
    ASSERT_TRUE(QDir().mkpath(a + "/.skjult"));
    TempEnvironment::writeFile(a + "/fil.txt", "x");
    QWidget owner;
    owner.setGeometry(150, 200, 454, 166);
    owner.show();

    FolderPicker picker("Valg mappe", a + "/b/", &owner);
    picker.show();
    EXPECT_TRUE(picker.isModal());
    EXPECT_EQ(picker.Text->text(), "Valg mappe");
    EXPECT_LE(picker.Text->geometry().bottom(), picker.Tree->geometry().top());
    QStringList buttons;
    for (const QPushButton *button : picker.findChildren<QPushButton *>())
        buttons << button->text();
    EXPECT_EQ(buttons, QStringList({ "OK", "Avbryt" }));
    EXPECT_TRUE(picker.findChildren<QLineEdit *>().isEmpty()) << "nothing to type into";
    EXPECT_LE((picker.geometry().center() - owner.geometry().center()).manhattanLength(), 1);

    // The whole tree, from the file-system root.
    const QModelIndex top = picker.Model->index(0, 0, picker.Tree->rootIndex());
    EXPECT_EQ(picker.Model->rowCount(picker.Tree->rootIndex()), 1);
    EXPECT_EQ(picker.Model->filePath(top), QDir::rootPath());

    EXPECT_EQ(picker.folder(), a + "/b");
    // The folders load in the background.
    const QModelIndex folderA = picker.Model->index(a);
    // Folder a holds b, .skjult and fil.txt, so two rows means hidden folders are listed and the
    // file is not.
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker.Model->rowCount(folderA) == 2; }));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return picker.Tree->viewport()->rect().contains(
            picker.Tree->visualRect(picker.Tree->currentIndex()));
    })) << "the start folder is scrolled into view";
    QStringList listed;
    for (int row = 0; row < picker.Model->rowCount(folderA); ++row)
        listed << picker.Model->index(row, 0, folderA).data().toString();
    listed.sort();
    EXPECT_EQ(listed, QStringList({ ".skjult", "b" })) << "folders only";
}

TEST(QtUi, FolderPickerGivesTheChosenFolderOrNothing)
{
    TempEnvironment env;
    QtUi qtUi;
    // The first case starts in a folder that does not exist, so the picker must still open;
    // choosing workDir must then return it.
    const struct
    {
        const char *what;
        QString start;
        bool choose;
        std::optional<QString> result;
    } cases[] = {
        { "chosen", env.path() + "/missing", true, env.workDir() },
        { "cancelled", env.workDir(), false, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Armed anew for each case before selectDirectory blocks, because whenModal stops after
        // one dialog.
        whenModal([&](QWidget *modal) {
            auto *picker = qobject_cast<FolderPicker *>(modal);
            ASSERT_NE(picker, nullptr);
            if (c.choose) {
                picker->Tree->setCurrentIndex(picker->Model->index(env.workDir()));
                picker->OkButton->click();
            } else {
                picker->CancelButton->click();
            }
        });
        EXPECT_EQ(qtUi.selectDirectory("Valg mappe", c.start), c.result);
    }
}

TEST(QtUi, OnceAStopIsAskedNoDialogOpens)
{
    QtUi qtUi;
    // From here on, no request to this QtUi may open a dialog.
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
    // The pipe is read only after both texts are written, so everything written must fit in its
    // buffer without blocking.
    ASSERT_EQ(::pipe(channel), 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(channel[1], STDERR_FILENO);
    qtUi.showError("Feil under lukking av fil");
    qtUi.showError("FEIL: Kan ikke lese loggfilen /a/b.log");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(channel[1]);
    // Both copies of the write end are closed above, so read returns 0 once the data is drained
    // and the loop stops.
    QByteArray written;
    char buffer[256];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, n);
    ::close(channel[0]);

    EXPECT_EQ(qtUi.selectDirectory("Velg mappe", {}), std::nullopt);
    EXPECT_EQ(opened, QStringList());
    // The second text already starts with the caption, so it gets no second one.
    EXPECT_EQ(written, "FEIL: Feil under lukking av fil\nFEIL: Kan ikke lese loggfilen /a/b.log\n");
}
