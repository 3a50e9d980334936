#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// Builds a target on another computer, reached over SSH, from its parts: the user there, the
// machine, the port and the folder. Shows the target as the tool will be given it, and the
// user's key: its public half to hand to the machine's keeper, or a button that makes one.
class TSshMaalForm : public QDialog
{
    Q_OBJECT
public:
    // `current` is the field's text; a target on another computer there fills the parts.
    explicit TSshMaalForm(const QString &current, QWidget *parent = nullptr);

    // The target's text; empty while the parts make no usable target.
    QString Maal() const;

    void FeltEndret();
    void LagNokkelClick();
    void KopierClick();

    QLineEdit *Bruker;
    QLineEdit *Maskin;
    QSpinBox *Port;
    QLineEdit *Mappe;
    QLabel *Resultat;
    QLabel *NokkelTekst;
    QPushButton *LagNokkel;
    QPlainTextEdit *OffentligNokkel;
    QPushButton *Kopier;
    QLabel *NokkelHjelp;
    QPushButton *OKKnapp;
    QPushButton *AvbrytKnapp;

private:
    void visNokkel();
    // Names the user the key is for, as typed.
    void visHjelp();

    QString m_maal;
};
