/*
 * Builds the backup settings dialog at fixed positions: two target fields, each with a folder
 * button, and the batch-file check box. Each button's menu either picks a local folder through
 * SpeedButton1Click or SpeedButton2Click, or asks for a target on another computer through
 * AnnenMaskin; both write only into the field. showEvent loads the three settings through FormShow
 * when the program shows the dialog, and done() stores them through FormClose on every close, so
 * the fields keep nothing between showings. The global BackupOppsettForm points at the live dialog
 * and is cleared by its own destructor.
 */
#include "app/backupoppsett.h"

#include "app/backuprun.h"
#include "app/sshmaalform.h"
#include "mirror/remotetarget.h"
#include "platform/qtui.h"
#include "shared/kv_reg/selectfolder.h"
#include "shared/kv_reg/settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>

TBackupOppsettForm *BackupOppsettForm = nullptr;

namespace {

// Places the field at x 40, y top, with its caption just above it. The label is sized to its text
// first so that its height is known, then moved up by that height plus 3 pixels.
QLineEdit *makeFolderEdit(QWidget *panel, const QString &caption, int top)
{
    auto *edit = new QLineEdit(panel);
    edit->setGeometry(40, top, 345, 21);
    auto *label = new QLabel(caption, panel);
    label->setBuddy(edit);
    label->adjustSize();
    label->move(40, top - label->height() - 3);
    return edit;
}

// The button sits right of the field at the same top: the field ends at 40 + 345 = 385 and the
// button starts at 392. NoFocus keeps it out of the tab order, which runs field, field, check box.
QToolButton *makeFolderButton(QWidget *panel, int top)
{
    auto *button = new QToolButton(panel);
    button->setGeometry(392, top, 23, 22);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(panel->style()->standardIcon(QStyle::SP_DirOpenIcon));
    button->setIconSize(QSize(16, 16));
    return button;
}

} // namespace

TBackupOppsettForm::TBackupOppsettForm(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , Panel1(new QWidget(this))
    , TavrolinFolder(makeFolderEdit(Panel1, backup::TavrolinTargetField + u':', 40))
    , SpeedButton1(makeFolderButton(Panel1, 40))
    , WindowsFolder(makeFolderEdit(Panel1, backup::WindowsTargetField + u':', 88))
    , SpeedButton2(makeFolderButton(Panel1, 88))
    , GenBAT(new QCheckBox(QStringLiteral("Generer kommandofil"), Panel1))
{
    setWindowTitle(QStringLiteral("Oppsett sikkerhetskopi"));
    setFixedSize(454, 166);
    Panel1->setGeometry(0, 0, 454, 166);
    GenBAT->setGeometry(64, 128, 129, 17);
    platform::widenToText(GenBAT);
    setTabOrder(TavrolinFolder, WindowsFolder);
    setTabOrder(WindowsFolder, GenBAT);

    // A target may be a folder here or on another computer; the button asks which.
    const auto offerTargets
        = [this](QToolButton *button, QLineEdit *field, void (TBackupOppsettForm::*pick)()) {
              auto *menu = new QMenu(button);
              menu->addAction(QStringLiteral("Mappe på denne maskinen..."), this, pick);
              menu->addAction(QStringLiteral("Annen maskin (SSH)..."), this,
                              [this, field] { AnnenMaskin(field); });
              button->setMenu(menu);
              button->setPopupMode(QToolButton::InstantPopup);
          };
    offerTargets(SpeedButton1, TavrolinFolder, &TBackupOppsettForm::SpeedButton1Click);
    offerTargets(SpeedButton2, WindowsFolder, &TBackupOppsettForm::SpeedButton2Click);
    BackupOppsettForm = this;
}

TBackupOppsettForm::~TBackupOppsettForm()
{
    // Clears the pointer only if it still names this dialog, so deleting an older dialog after a
    // newer one was made leaves the newer one reachable.
    if (BackupOppsettForm == this)
        BackupOppsettForm = nullptr;
}

void TBackupOppsettForm::showEvent(QShowEvent *event)
{
    // Only a show the program asks for reloads and recentres; a spontaneous one from the window
    // system would otherwise overwrite edits not yet stored.
    if (!event->spontaneous()) {
        platform::centreOver(this, parentWidget());
        FormShow();
    }
    QDialog::showEvent(event);
}

void TBackupOppsettForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TBackupOppsettForm::FormShow()
{
    TavrolinFolder->setText(kv_reg::read(kv_reg::keys::BackupFolder));
    WindowsFolder->setText(kv_reg::read(kv_reg::keys::WindowsBackupFolder));
    GenBAT->setChecked(kv_reg::read(kv_reg::keys::GenerateBackupBatFile));
}

void TBackupOppsettForm::FormClose()
{
    kv_reg::write(kv_reg::keys::BackupFolder, TavrolinFolder->text());
    kv_reg::write(kv_reg::keys::WindowsBackupFolder, WindowsFolder->text());
    kv_reg::write(kv_reg::keys::GenerateBackupBatFile, GenBAT->isChecked());
}

namespace {

void pickFolderHere(QLineEdit *field)
{
    // The picker knows this machine's folders only; a target on another one stays on cancel.
    const bool remote = synk32::looksRemote(field->text());
    // For a local field the result is written back whatever SelectFolder returns; a remote field
    // is replaced only by a non-empty choice.
    const QString folder = kv_reg::SelectFolder(remote ? QString() : field->text());
    if (!remote || !folder.isEmpty())
        field->setText(folder);
}

} // namespace

void TBackupOppsettForm::SpeedButton1Click()
{
    pickFolderHere(TavrolinFolder);
}

void TBackupOppsettForm::SpeedButton2Click()
{
    pickFolderHere(WindowsFolder);
}

void TBackupOppsettForm::AnnenMaskin(QLineEdit *field)
{
    // The SSH dialog starts from the field's current text, and the field changes only when the
    // dialog is accepted.
    TSshMaalForm dialog(field->text(), this);
    if (dialog.exec() == QDialog::Accepted)
        field->setText(dialog.Maal());
}
