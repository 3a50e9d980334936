#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QToolButton;

// The two backup target folders and the batch-mode switch. Loads them at every showing and
// stores them at every close; there is no OK or Cancel. Give it the main window as parent: it
// then opens centred over it.
class TBackupOppsettForm : public QDialog
{
    Q_OBJECT
public:
    explicit TBackupOppsettForm(QWidget *parent = nullptr);
    ~TBackupOppsettForm() override;

    void FormShow();
    void FormClose();
    // The folder buttons' menu: a folder on this machine, or one on another computer.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void AnnenMaskin(QLineEdit *field);

    QWidget *Panel1;
    QLineEdit *TavrolinFolder;
    QToolButton *SpeedButton1;
    QLineEdit *WindowsFolder;
    QToolButton *SpeedButton2;
    QCheckBox *GenBAT;

    // Every way of closing ends here (close box, Esc, close()), so every close stores.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
};

// The dialog the main window's Oppsett button opens; set while one exists.
extern TBackupOppsettForm *BackupOppsettForm;
