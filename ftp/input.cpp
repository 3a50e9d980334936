/*
 * A modal one-line text dialog that sets the global InputForm to itself on construction and clears
 * it on destruction. Each showing the program asks for centres it over its parent and puts the
 * focus in the edit with its text selected.
 */
#include "ftp/input.h"

#include "platform/qtui.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

TInputForm *InputForm = nullptr;

TInputForm::TInputForm(QWidget *parent)
    // A title bar without any buttons: only the two buttons close the dialog.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , Label1(new QLabel(QStringLiteral("Label"), this))
    , Edit1(new QLineEdit(this))
    , BitBtn1(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("O&k"), this))
    , BitBtn2(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("&Avbryt"), this))
{
    setWindowTitle(QStringLiteral("Input:"));
    setFixedSize(396, 113);
    Label1->setGeometry(29, 12, 337, 16);
    Label1->setBuddy(Edit1);
    Edit1->setGeometry(29, 32, 337, 21);
    BitBtn1->setGeometry(29, 72, 75, 25);
    BitBtn2->setGeometry(291, 72, 75, 25);
    BitBtn1->setDefault(true);
    // Tab runs from Ok to Cancel and then back to the edit.
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, Edit1);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog built last is the one offered; when an older one is destroyed, its destructor
    // leaves this pointer alone.
    InputForm = this;
}

TInputForm::~TInputForm()
{
    if (InputForm == this)
        InputForm = nullptr;
}

void TInputForm::showEvent(QShowEvent *event)
{
    // Spontaneous shows, such as a restore from minimized, come from the window system and keep
    // the position and selection as they are.
    if (!event->spontaneous()) {
        // Centred over the main window at every showing, also after the user has moved it.
        platform::centreOver(this, parentWidget());
        FormShow();
    }
    QDialog::showEvent(event);
}

void TInputForm::FormShow()
{
    Edit1->setFocus();
    Edit1->selectAll();
}
