#pragma once

#include <QDialog>

class QLabel;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

// "Tidsplan": whether the ticked selection is backed up by itself, every day at a time or at
// every login, and after how many days an old backup is a warning. OK installs the schedule and
// stores it; what fails is told in the window, which then stays open.
class TTidsplanForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTidsplanForm(QWidget *parent = nullptr);

    void FormShow();
    void OKKnappClick();

    QRadioButton *Av;
    QRadioButton *Daglig;
    QTimeEdit *Klokkeslett;
    QRadioButton *Innlogging;
    QSpinBox *VarselDager;
    QLabel *Melding;
};
