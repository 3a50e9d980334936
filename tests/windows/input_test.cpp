/*
 * Drives the modal text-input dialog with real key presses and clicks. The first test checks that
 * three ways confirm and three others cancel, and that typing replaces the preset text. The second
 * checks the dialog's fixed look, that the field starts focused with all its text selected, and
 * that the text survives a cancelled showing.
 */
#include "ftp/input.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the dialog modally; `user` acts once it is shown.
int runDialog(TInputForm &dialog, std::function<void()> user)
{
    // A zero-delay single shot with the dialog as context runs `user` only once exec() has started
    // its event loop. exec() returns the result after `user` has closed the dialog.
    QTimer::singleShot(0, &dialog, user);
    return dialog.exec();
}

TEST(InputDialog, EnterAndAltKConfirmEscAndAltACancel)
{
    struct Case
    {
        const char *name;
        std::function<void(TInputForm &)> finish;
        int result;
    };
    const Case cases[] = {
        { "Enter", [](TInputForm &d) { QTest::keyClick(d.Edit1, Qt::Key_Return); },
          QDialog::Accepted },
        { "Alt+K", [](TInputForm &d) { QTest::keyClick(&d, Qt::Key_K, Qt::AltModifier); },
          QDialog::Accepted },
        { "Ok click", [](TInputForm &d) { QTest::mouseClick(d.BitBtn1, Qt::LeftButton); },
          QDialog::Accepted },
        { "Esc", [](TInputForm &d) { QTest::keyClick(d.Edit1, Qt::Key_Escape); },
          QDialog::Rejected },
        { "Alt+A", [](TInputForm &d) { QTest::keyClick(&d, Qt::Key_A, Qt::AltModifier); },
          QDialog::Rejected },
        { "Avbryt click", [](TInputForm &d) { QTest::mouseClick(d.BitBtn2, Qt::LeftButton); },
          QDialog::Rejected },
    };
    QWidget owner;
    owner.show();
    TInputForm dialog(&owner);
    // One dialog serves every case, so the label and text are set again before each showing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialog.Label1->setText("Filnavn:");
        dialog.Edit1->setText("forslag.txt");
        const int result = runDialog(dialog, [&] {
            // Keys reach only the active window, so the test waits for the dialog to become active
            // before typing.
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
            QTest::keyClicks(dialog.Edit1, "svar.txt");
            c.finish(dialog);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(dialog.isVisible());
        // The first key replaced the selected initial text.
        EXPECT_EQ(dialog.Edit1->text(), "svar.txt");
    }
}

TEST(InputDialog, OpensWithTheWholeTextSelectedAndKeepsTheLastValues)
{
    QWidget owner;
    owner.show();
    TInputForm dialog(&owner);
    EXPECT_EQ(dialog.windowTitle(), "Input:");
    EXPECT_EQ(dialog.size(), QSize(396, 113));
    EXPECT_FALSE(dialog.windowFlags()
                 & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint
                    | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dialog.Label1->text(), "Label");

    dialog.Label1->setText("Mappe:");
    dialog.Edit1->setText("/srv/ftp");
    // On the second showing the text is still "/srv/ftp" and fully selected, so reject() leaves it
    // in place and the selection is made anew each time.
    for (int showing = 0; showing < 2; ++showing) {
        runDialog(dialog, [&] {
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
            EXPECT_EQ(QApplication::focusWidget(), dialog.Edit1);
            EXPECT_EQ(dialog.Edit1->selectedText(), "/srv/ftp");
            EXPECT_EQ(dialog.Label1->text(), "Mappe:");
            dialog.reject();
        });
    }
}

} // namespace
