/*
 * Runs the main backup window: nine folder-set boxes, Start and Oppsett, and a strip with the age
 * of the last backup plus Gjenopprett and Tidsplan buttons. Every tick change goes through
 * Oppdater. Oppdater writes each box's folder into its tool tip, disables boxes already covered by
 * a ticked parent, enables Start only when something is ticked, and redraws the strip. The saved
 * selection is loaded when the window is shown by the program. It is saved on close and before the
 * schedule dialog opens. currentSelection takes folders from the tool tips, so it depends on
 * Oppdater having set them.
 */
#include "app/systembackup.h"

#include "app/backupoppsett.h"
#include "app/gjenopprett.h"
#include "app/tidsplan.h"
#include "app/tidsplanform.h"
#include "mirror/targetmark.h"
#include "platform/qtui.h"
#include "shared/kv_reg/settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The strip below the original window.
constexpr int StripHeight = 80;

// Four horizontal arrows pointing left and right in turn.
QPixmap startPicture()
{
    QPixmap picture(17, 20);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QColor colours[]
        = { QColor(0, 0, 255), QColor(0, 128, 0), QColor(128, 0, 128), QColor(128, 128, 0) };
    // Arrows sit at y = 2, 7, 12 and 17. Even rows point left: the shaft spans x 5–15 and the tip
    // is at x 1. Odd rows point right: the shaft spans x 1–11 and the tip is at x 15. Each head is
    // 7 pixels tall, from y−3 to y+3.
    for (int i = 0; i < 4; ++i) {
        const int y = 2 + 5 * i;
        const bool left = i % 2 == 0;
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours[i]);
        painter.drawRect(left ? 5 : 1, y, 11, 1);
        const int tip = left ? 1 : 15;
        const int base = left ? 5 : 11;
        const QPoint head[] = { QPoint(tip, y), QPoint(base, y - 3), QPoint(base, y + 3) };
        painter.drawPolygon(head, 3);
    }
    return picture;
}

QCheckBox *makeBox(QWidget *panel, const QString &caption, int left, int top, int width, bool bold)
{
    auto *box = new QCheckBox(caption, panel);
    box->setGeometry(left, top, width, 17);
    // Bold marks the boxes that head a group in the tree: Profil and TavrolinProgram.
    if (bold) {
        QFont font;
        font.setBold(true);
        box->setFont(font);
    }
    platform::widenToText(box);
    return box;
}

} // namespace

// The flags give a title bar with minimise and close buttons but no maximise button, which suits
// the fixed size set below.
TSystemBackupForm::TSystemBackupForm(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , Panel1(new QWidget(this))
    , Panel2(new QWidget(this))
    , Profil(makeBox(Panel1, backup::SetName(backup::Profil), 48, 32, 145, true))
    , MineDokumenter(makeBox(Panel1, backup::SetName(backup::MineDokumenter), 64, 56, 129, false))
    , MineBilder(makeBox(Panel1, backup::SetName(backup::MineBilder), 80, 80, 97, false))
    , LokaleInstillinger(
          makeBox(Panel1, backup::SetName(backup::LokaleInstillinger), 64, 104, 97, false))
    , Programdata(makeBox(Panel1, backup::SetName(backup::Programdata), 64, 128, 97, false))
    , TavrolinProgram(makeBox(Panel1, backup::SetName(backup::TavrolinProgram), 80, 152, 153, true))
    , data(makeBox(Panel1, backup::SetName(backup::data), 96, 176, 97, false))
    , etc(makeBox(Panel1, backup::SetName(backup::etc), 96, 200, 97, false))
    , xml(makeBox(Panel1, backup::SetName(backup::xml), 96, 224, 97, false))
    , StartKnapp(new QPushButton(QStringLiteral("Start"), Panel2))
    , OppsettKnapp(new QPushButton(QStringLiteral("Oppsett"), Panel2))
    , Panel3(new QWidget(this))
    , SisteKopi(new QLabel(Panel3))
    , GjenopprettKnapp(new QPushButton(QStringLiteral("Gjenopprett..."), Panel3))
    , TidsplanKnapp(new QPushButton(QStringLiteral("Tidsplan..."), Panel3))
    , KnappeRad(new QHBoxLayout)
{
    setWindowTitle(QStringLiteral("Tavrolin Sikkerhetskopi"));
    // The three panels stack to this height: Panel1 covers 0–248, Panel2 covers 248–328 and the
    // strip Panel3 covers 328–408.
    setFixedSize(272, 328 + StripHeight);
    move(298, 363);

    Panel1->setGeometry(0, 0, 272, 248);
    Panel2->setGeometry(0, 248, 272, 80);
    StartKnapp->setGeometry(48, 24, 73, 33);
    StartKnapp->setIcon(startPicture());
    StartKnapp->setIconSize(QSize(17, 20));
    OppsettKnapp->setGeometry(144, 24, 75, 33);

    Panel3->setGeometry(0, 328, 272, StripHeight);
    // Without auto-fill the strip would not paint its own Window colour, and the warning
    // background set in OppdaterSisteKopi would not show.
    Panel3->setAutoFillBackground(true);
    SisteKopi->setWordWrap(true);
    auto *strip = new QVBoxLayout(Panel3);
    strip->setContentsMargins(8, 6, 8, 8);
    strip->addWidget(SisteKopi, 1);
    KnappeRad->addStretch();
    KnappeRad->addWidget(GjenopprettKnapp);
    KnappeRad->addWidget(TidsplanKnapp);
    strip->addLayout(KnappeRad);

    QWidget *const tabOrder[]
        = { data,         etc,        xml,    TavrolinProgram, MineDokumenter, LokaleInstillinger,
            Programdata,  MineBilder, Profil, StartKnapp,      OppsettKnapp,   GjenopprettKnapp,
            TidsplanKnapp };
    // Each call links one widget to the next, so 13 widgets need 12 calls. Tabbing starts at data
    // and ends at Tidsplan.
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // toggled fires for ticks set from code too, which FormShow relies on.
    connect(Profil, &QCheckBox::toggled, this, &TSystemBackupForm::ProfilClick);
    connect(MineDokumenter, &QCheckBox::toggled, this, &TSystemBackupForm::MineDokumenterClick);
    connect(MineBilder, &QCheckBox::toggled, this, &TSystemBackupForm::MineBilderClick);
    connect(LokaleInstillinger, &QCheckBox::toggled, this,
            &TSystemBackupForm::LokaleInstillingerClick);
    connect(Programdata, &QCheckBox::toggled, this, &TSystemBackupForm::ProgramdataClick);
    connect(TavrolinProgram, &QCheckBox::toggled, this, &TSystemBackupForm::TavrolinProgramClick);
    connect(data, &QCheckBox::toggled, this, &TSystemBackupForm::dataClick);
    connect(etc, &QCheckBox::toggled, this, &TSystemBackupForm::etcClick);
    connect(xml, &QCheckBox::toggled, this, &TSystemBackupForm::xmlClick);
    connect(StartKnapp, &QPushButton::clicked, this, &TSystemBackupForm::StartKnappClick);
    connect(OppsettKnapp, &QPushButton::clicked, this, &TSystemBackupForm::OppsettKnappClick);
    connect(GjenopprettKnapp, &QPushButton::clicked, this,
            &TSystemBackupForm::GjenopprettKnappClick);
    connect(TidsplanKnapp, &QPushButton::clicked, this, &TSystemBackupForm::TidsplanKnappClick);
    // Runs end while the window is open, started here or by the schedule: the record of runs is
    // replaced whole in its folder at the end of each. The timer moves "i dag" to "i går".
    auto *recordWatch = new QFileSystemWatcher(this);
    // The watch is on the folder, not the file. A file watch ends once the file is replaced, while
    // the folder's watch survives every replacement.
    recordWatch->addPath(QFileInfo(synk32::runRecordPath()).path());
    connect(recordWatch, &QFileSystemWatcher::directoryChanged, this,
            &TSystemBackupForm::OppdaterSisteKopi);
    auto *refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &TSystemBackupForm::OppdaterSisteKopi);
    // Every 30 seconds, so a change of date reaches the strip within half a minute.
    refresh->start(30000);

    StartKnapp->setFocus();
}

std::array<QCheckBox *, backup::BoxCount> TSystemBackupForm::boxes() const
{
    return { Profil,      MineDokumenter,  MineBilder, LokaleInstillinger,
             Programdata, TavrolinProgram, data,       etc,
             xml };
}

void TSystemBackupForm::showEvent(QShowEvent *event)
{
    // A window restored from the task bar is shown again by the system; that is no new showing.
    if (!event->spontaneous())
        FormShow();
    QWidget::showEvent(event);
}

void TSystemBackupForm::closeEvent(QCloseEvent *event)
{
    // Saving the ticks here is what FormShow reads back at the next showing.
    FormClose();
    event->accept();
}

void TSystemBackupForm::FormShow()
{
    // Each setChecked below fires toggled and so a handler. Without the flag, Oppdater would run
    // nine times over a half-restored selection.
    Loading = true;
    const backup::Selection saved = backup::SavedSelection();
    const auto all = boxes();
    // saved is indexed in backup::Box order, the same order boxes() returns.
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setChecked(saved[i].ticked);
    Loading = false;
    Oppdater();
}

void TSystemBackupForm::FormClose()
{
    backup::SaveSelection(currentSelection());
}

void TSystemBackupForm::Oppdater()
{
    if (Loading)
        return;

    // The tool tips must be set before currentSelection is read, because that selection takes each
    // box's folder from its tool tip.
    const auto all = boxes();
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setToolTip(backup::SetFolder(backup::Box(i)));

    // A box is enabled exactly when no ticked ancestor in the folder tree copies its folder.
    const backup::Selection selection = currentSelection();
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setEnabled(!backup::CoveredByTickedParent(selection, backup::Box(i)));

    // Both buttons show the folder settings they use, read again on each update so a change made
    // under Oppsett appears.
    StartKnapp->setToolTip(kv_reg::read(kv_reg::keys::BackupFolder));
    OppsettKnapp->setToolTip(kv_reg::read(kv_reg::keys::WindowsBackupFolder));

    GenBat = kv_reg::read(kv_reg::keys::GenerateBackupBatFile);
    // A ticked box counts even when it is disabled under a ticked parent.
    StartKnapp->setEnabled(AnyChecked());
    OppdaterSisteKopi();
}

void TSystemBackupForm::OppdaterSisteKopi()
{
    const tidsplan::StripState state
        = tidsplan::LastBackupState(tidsplan::SelectionAges(currentSelection()),
                                    QDateTime::currentDateTimeUtc(), tidsplan::WarnAfterDays());
    SisteKopiAdvarer = state.warning;
    SisteKopi->setText(state.text);
    QFont font = SisteKopi->font();
    font.setBold(state.warning);
    SisteKopi->setFont(font);
    // The palette is rebuilt from the window's own each time, so when the warning clears, the
    // strip returns to normal colours.
    QPalette palette = this->palette();
    if (state.warning) {
        palette.setColor(QPalette::Window, QColor(255, 226, 150));
        palette.setColor(QPalette::WindowText, QColor(128, 0, 0));
    }
    Panel3->setPalette(palette);
}

bool TSystemBackupForm::AnyChecked() const
{
    for (const QCheckBox *box : boxes())
        if (box->isChecked())
            return true;
    return false;
}

// Each box's handler only reruns Oppdater. They exist separately so that each box has its own
// connection.
void TSystemBackupForm::ProfilClick()
{
    Oppdater();
}
void TSystemBackupForm::MineDokumenterClick()
{
    Oppdater();
}
void TSystemBackupForm::MineBilderClick()
{
    Oppdater();
}
void TSystemBackupForm::LokaleInstillingerClick()
{
    Oppdater();
}
void TSystemBackupForm::ProgramdataClick()
{
    Oppdater();
}
void TSystemBackupForm::TavrolinProgramClick()
{
    Oppdater();
}
void TSystemBackupForm::dataClick()
{
    Oppdater();
}
void TSystemBackupForm::etcClick()
{
    Oppdater();
}
void TSystemBackupForm::xmlClick()
{
    Oppdater();
}

backup::Selection TSystemBackupForm::currentSelection() const
{
    backup::Selection selection;
    const auto all = boxes();
    for (size_t i = 0; i < all.size(); ++i)
        selection[i] = { all[i]->isChecked(), all[i]->toolTip() };
    return selection;
}

void TSystemBackupForm::StartKnappClick()
{
    // GenBat is the value Oppdater last read from the settings.
    backup::RunBackup(currentSelection(), GenBat);
}

void TSystemBackupForm::TidsplanKnappClick()
{
    // The schedule runs the selection as the settings file holds it.
    backup::SaveSelection(currentSelection());
    TTidsplanForm dialog(this);
    dialog.exec();
    // Runs after the modal dialog closes, so the strip reflects whatever the dialog left in the
    // settings.
    OppdaterSisteKopi();
}

void TSystemBackupForm::GjenopprettKnappClick()
{
    showRestoreWindow(this);
}

void TSystemBackupForm::OppsettKnappClick()
{
    // The setup form is run only when it exists. Oppdater follows either way to pick up changed
    // folders.
    if (BackupOppsettForm)
        BackupOppsettForm->exec();
    Oppdater();
}
