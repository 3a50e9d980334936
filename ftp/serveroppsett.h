#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

// Edits one server entry of the settings file ("SERVER-SETTING-" + tag). Each showing reads the
// entry, each close writes it back; there are no buttons. While it exists it is the dialog that
// ftp::ShowServerSetup opens. Give it the main window as parent: it then opens centred over it.
class TServerOppsettForm : public QDialog
{
    Q_OBJECT
public:
    explicit TServerOppsettForm(QWidget *parent = nullptr);
    ~TServerOppsettForm() override;

    // Shows the dialog modally for `tag`, captioned `caption`; returns when it has been closed.
    void ShowServerSetup(const QString &caption, const QString &tag);

    void FormShow();
    void FormClose();
    void passordDblClick();

    QString C_tag;
    QLineEdit *navn;
    QLineEdit *server;
    QLineEdit *mappe;
    QLineEdit *brukernavn;
    QLineEdit *passord;
    QLineEdit *port;
    QCheckBox *SSLL;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
