#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for one line of text. A caller sets Label1 and Edit1, calls exec() and on Accepted reads
// Edit1. Both keep their last values between showings. Give it the main window as parent: it
// then opens centred over it.
class TInputForm : public QDialog
{
    Q_OBJECT
public:
    explicit TInputForm(QWidget *parent = nullptr);
    ~TInputForm() override;

    void FormShow();

    QLabel *Label1;
    QLineEdit *Edit1;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;

protected:
    void showEvent(QShowEvent *event) override;
};

// The input dialog offered to callers; set while one exists.
extern TInputForm *InputForm;
