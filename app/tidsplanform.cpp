/*
 * Builds the Tidsplan dialog and moves the schedule between it and the settings. The constructor
 * lays out the choices and calls FormShow, which loads the stored schedule and warning age into
 * them. OK first hands the chosen schedule to tidsplan::Install and only then saves: the chosen
 * schedule when Install returned no error, otherwise Off. That way the settings never name a
 * schedule that failed to install. On failure Av is ticked, the error is shown, and the dialog
 * stays open.
 */
#include "app/tidsplanform.h"

#include "app/tidsplan.h"
#include "platform/environment.h"
#include "shared/kv_reg/settings.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

TTidsplanForm::TTidsplanForm(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , Av(new QRadioButton(QStringLiteral("Av: bare når du trykker Start"), this))
    , Daglig(new QRadioButton(QStringLiteral("Hver dag klokken"), this))
    , Klokkeslett(new QTimeEdit(this))
    , Innlogging(new QRadioButton(QStringLiteral("Hver gang du logger inn"), this))
    , VarselDager(new QSpinBox(this))
    , Melding(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Tidsplan"));
    Klokkeslett->setDisplayFormat(QStringLiteral("HH:mm"));
    // The range starts at 1, so any value the dialog writes meets WarnAfterDays' rule of a whole
    // number above 0 and is never replaced by the default.
    VarselDager->setRange(1, 365);
    VarselDager->setSuffix(QStringLiteral(" dager"));
    Melding->setWordWrap(true);
    Melding->setStyleSheet(QStringLiteral("color: #a00000"));
    Melding->hide();

    auto *about = new QLabel(QStringLiteral("Sikkerhetskopien tar mappene som er krysset av i "
                                            "hovedvinduet, slik Start gjør. Er maskinen av når "
                                            "det er tid, tas den like etter at maskinen er slått "
                                            "på. Mangler disken, prøves det igjen hvert kvarter."),
                             this);
    about->setWordWrap(true);
    auto *daily = new QHBoxLayout;
    daily->addWidget(Daglig);
    daily->addWidget(Klokkeslett);
    daily->addStretch();
    auto *warn = new QHBoxLayout;
    warn->addWidget(new QLabel(QStringLiteral("Advar når en sikkerhetskopi er eldre enn"), this));
    warn->addWidget(VarselDager);
    warn->addStretch();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Avbryt"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(about);
    layout->addWidget(Av);
    layout->addLayout(daily);
    layout->addWidget(Innlogging);
    layout->addSpacing(8);
    layout->addLayout(warn);
    layout->addWidget(Melding);
    layout->addWidget(buttons);
    setFixedWidth(400);

    // toggled fires on both checking and unchecking, so the time field is enabled only while
    // Daglig is checked; FormShow still sets the state once, because setChecked emits nothing when
    // the state does not change.
    connect(Daglig, &QRadioButton::toggled, Klokkeslett, &QWidget::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, this, &TTidsplanForm::OKKnappClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    FormShow();
}

void TTidsplanForm::FormShow()
{
    const tidsplan::Schedule schedule = tidsplan::ReadSchedule().schedule;
    Av->setChecked(schedule.mode == tidsplan::Mode::Off);
    Daglig->setChecked(schedule.mode == tidsplan::Mode::Daily);
    Innlogging->setChecked(schedule.mode == tidsplan::Mode::Login);
    // Only a Daily schedule carries a valid time; for Off, Login or settings read as Off after an
    // error, 12:00 is offered instead.
    Klokkeslett->setTime(schedule.time.isValid() ? schedule.time : QTime(12, 0));
    Klokkeslett->setEnabled(Daglig->isChecked());
    VarselDager->setValue(tidsplan::WarnAfterDays());
}

void TTidsplanForm::OKKnappClick()
{
    // A default Schedule is Off with an invalid time, and it stays that way when Av is the ticked
    // button.
    tidsplan::Schedule schedule;
    if (Daglig->isChecked())
        schedule = { tidsplan::Mode::Daily, Klokkeslett->time() };
    else if (Innlogging->isChecked())
        schedule = { tidsplan::Mode::Login, {} };
    // Install runs before anything is written, so that a failure leaves Off in the settings, which
    // matches Install leaving nothing of ours installed.
    const QString error = tidsplan::Install(schedule, platform::programFilePath());
    tidsplan::WriteSchedule(error.isEmpty() ? schedule : tidsplan::Schedule {});
    // The warning age does not depend on the install, so it is stored whether or not the schedule
    // could be switched on.
    tidsplan::WriteWarnAfterDays(VarselDager->value());
    // The checks read the settings file while the program runs.
    kv_reg::SaveSettings();
    if (error.isEmpty()) {
        accept();
        return;
    }
    // Av is ticked to match the Off now stored. When Off was itself the choice, the error is shown
    // alone, since there was nothing to switch on.
    Av->setChecked(true);
    Melding->setText(schedule.mode == tidsplan::Mode::Off
                         ? error
                         : QStringLiteral("Tidsplanen kunne ikke slås på, og er nå av.\n") + error);
    Melding->show();
    // A dialog of fixed width does not grow by itself; the message would be cut off.
    adjustSize();
}
