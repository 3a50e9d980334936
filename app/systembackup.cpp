#include "app/systembackup.h"

#include "app/backupoppsett.h"
#include "platform/environment.h"
#include "platform/qtui.h"
#include "platform/shellfolders.h"
#include "shared/kv_reg/settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>

namespace {

// The boxes' keys in the order of backup::Box, which is also the order they are loaded and saved.
constexpr std::array<kv_reg::Key<bool>, backup::BoxCount> SelectionKeys {
    kv_reg::keys::BackupProfile,     kv_reg::keys::BackupMineDokumenter,
    kv_reg::keys::BackupMineBilder,  kv_reg::keys::BackupLokaleInstillinger,
    kv_reg::keys::BackupProgramdata, kv_reg::keys::BackupTavrolinProgram,
    kv_reg::keys::BackupData,        kv_reg::keys::BackupEtc,
    kv_reg::keys::BackupXml
};

// Four horizontal arrows pointing left and right in turn.
QPixmap startPicture()
{
    QPixmap picture(17, 20);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const QColor colours[]
        = { QColor(0, 0, 255), QColor(0, 128, 0), QColor(128, 0, 128), QColor(128, 128, 0) };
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
    if (bold) {
        QFont font;
        font.setBold(true);
        box->setFont(font);
    }
    platform::widenToText(box);
    return box;
}

} // namespace

TSystemBackupForm::TSystemBackupForm(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , Panel1(new QWidget(this))
    , Panel2(new QWidget(this))
    , Profil(makeBox(Panel1, QStringLiteral("Windows brukerprofil"), 48, 32, 145, true))
    , MineDokumenter(makeBox(Panel1, QStringLiteral("Mine dokumenter"), 64, 56, 129, false))
    , MineBilder(makeBox(Panel1, QStringLiteral("Mine bilder"), 80, 80, 97, false))
    , LokaleInstillinger(makeBox(Panel1, QStringLiteral("Lokale instillinger"), 64, 104, 97, false))
    , Programdata(makeBox(Panel1, QStringLiteral("Programdata"), 64, 128, 97, false))
    , TavrolinProgram(makeBox(Panel1, QStringLiteral("Tavrolin programdata"), 80, 152, 153, true))
    , data(makeBox(Panel1, QStringLiteral("Datamappe"), 96, 176, 97, false))
    , etc(makeBox(Panel1, QStringLiteral("Konfigurasjon"), 96, 200, 97, false))
    , xml(makeBox(Panel1, QStringLiteral("XML"), 96, 224, 97, false))
    , StartKnapp(new QPushButton(QStringLiteral("Start"), Panel2))
    , OppsettKnapp(new QPushButton(QStringLiteral("Oppsett"), Panel2))
{
    setWindowTitle(QStringLiteral("Tavrolin Sikkerhetskopi"));
    setFixedSize(272, 328);
    move(298, 363);

    Panel1->setGeometry(0, 0, 272, 248);
    Panel2->setGeometry(0, 248, 272, 80);
    StartKnapp->setGeometry(48, 24, 73, 33);
    StartKnapp->setIcon(startPicture());
    StartKnapp->setIconSize(QSize(17, 20));
    OppsettKnapp->setGeometry(144, 24, 75, 33);

    QWidget *const tabOrder[]
        = { data,        etc,        xml,    TavrolinProgram, MineDokumenter, LokaleInstillinger,
            Programdata, MineBilder, Profil, StartKnapp,      OppsettKnapp };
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
    FormClose();
    event->accept();
}

void TSystemBackupForm::FormShow()
{
    Loading = true;
    const auto all = boxes();
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setChecked(kv_reg::read(SelectionKeys[i]));
    if (!AnyChecked())
        TavrolinProgram->setChecked(true);
    Loading = false;
    Oppdater();
}

void TSystemBackupForm::FormClose()
{
    const auto all = boxes();
    for (size_t i = 0; i < all.size(); ++i)
        kv_reg::write(SelectionKeys[i], all[i]->isChecked());
}

void TSystemBackupForm::Oppdater()
{
    if (Loading)
        return;

    using platform::ShellFolder;
    Programdata->setToolTip(platform::appData());
    Profil->setToolTip(platform::userProfile());
    MineDokumenter->setToolTip(platform::shellFolder(ShellFolder::Documents));
    MineBilder->setToolTip(platform::shellFolder(ShellFolder::Pictures));
    LokaleInstillinger->setToolTip(platform::shellFolder(ShellFolder::LocalSettings));
    TavrolinProgram->setToolTip(kv_reg::tavrolinpath(QString()));
    data->setToolTip(kv_reg::tavrolinpath(QStringLiteral("data")));
    etc->setToolTip(kv_reg::tavrolinpath(QStringLiteral("etc")));
    xml->setToolTip(kv_reg::tavrolinpath(QStringLiteral("xml")));

    // A box is enabled exactly when no ticked ancestor in the folder tree copies its folder.
    const backup::Selection selection = currentSelection();
    const auto all = boxes();
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setEnabled(!backup::CoveredByTickedParent(selection, backup::Box(i)));

    StartKnapp->setToolTip(kv_reg::read(kv_reg::keys::BackupFolder));
    OppsettKnapp->setToolTip(kv_reg::read(kv_reg::keys::WindowsBackupFolder));

    GenBat = kv_reg::read(kv_reg::keys::GenerateBackupBatFile);
    StartKnapp->setEnabled(AnyChecked());
}

bool TSystemBackupForm::AnyChecked() const
{
    for (const QCheckBox *box : boxes())
        if (box->isChecked())
            return true;
    return false;
}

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
    backup::RunBackup(currentSelection(), GenBat);
}

void TSystemBackupForm::OppsettKnappClick()
{
    if (BackupOppsettForm)
        BackupOppsettForm->exec();
    Oppdater();
}
