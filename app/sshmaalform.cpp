/*
 * Builds the text of an SSH target from four fields (user, machine, port, folder) and shows the
 * user's SSH key state. The constructor lays out the widgets, fills the fields from `current` when
 * it parses as a remote target, and otherwise fills only the user with the login name. Every edit
 * of the four fields runs FeltEndret, which composes and re-parses the target, stores its text in
 * m_maal for Maal, shows it or an error, and enables OK only for a valid target. visNokkel shows
 * the key and refreshes the help through visHjelp; LagNokkelClick makes a key and redraws.
 */
#include "app/sshmaalform.h"

#include "mirror/remotetarget.h"
#include "platform/environment.h"
#include "platform/sshkeys.h"
#include "platform/ui.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The port field starts at this value, and a port equal to it travels in the parts as 0. A parsed
// port of 0 is shown as this value.
constexpr int SshPort = 22;

} // namespace

TSshMaalForm::TSshMaalForm(const QString &current, QWidget *parent)
    : QDialog(parent)
    , Bruker(new QLineEdit)
    , Maskin(new QLineEdit)
    , Port(new QSpinBox)
    , Mappe(new QLineEdit)
    , Resultat(new QLabel)
    , NokkelTekst(new QLabel)
    , LagNokkel(new QPushButton(QStringLiteral("Lag nøkkel")))
    , OffentligNokkel(new QPlainTextEdit)
    , Kopier(new QPushButton(QStringLiteral("Kopier")))
    , NokkelHjelp(new QLabel)
    , OKKnapp(new QPushButton(QStringLiteral("OK")))
    , AvbrytKnapp(new QPushButton(QStringLiteral("Avbryt")))
{
    setWindowTitle(QStringLiteral("Mål på en annen maskin (SSH)"));
    // The full range of TCP port numbers; 0 cannot be typed, so 0 in the parts only ever means the
    // default.
    Port->setRange(1, 65535);
    Port->setValue(SshPort);
    Mappe->setPlaceholderText(QStringLiteral("/backup"));
    Resultat->setWordWrap(true);
    Resultat->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *parts = new QFormLayout;
    parts->addRow(QStringLiteral("&Brukernavn der:"), Bruker);
    parts->addRow(QStringLiteral("&Maskin (navn eller adresse):"), Maskin);
    parts->addRow(QStringLiteral("&Port:"), Port);
    parts->addRow(QStringLiteral("M&appe på maskinen:"), Mappe);

    auto *keyBox = new QGroupBox(QStringLiteral("Nøkkel for innlogging"));
    auto *keyLayout = new QVBoxLayout(keyBox);
    NokkelTekst->setWordWrap(true);
    keyLayout->addWidget(NokkelTekst);
    auto *makeRow = new QHBoxLayout;
    makeRow->addWidget(LagNokkel);
    makeRow->addStretch();
    keyLayout->addLayout(makeRow);
    OffentligNokkel->setReadOnly(true);
    // Tall enough for four lines of the public key, which wraps.
    OffentligNokkel->setFixedHeight(OffentligNokkel->fontMetrics().lineSpacing() * 4);
    keyLayout->addWidget(OffentligNokkel);
    auto *copyRow = new QHBoxLayout;
    copyRow->addWidget(Kopier);
    copyRow->addStretch();
    keyLayout->addLayout(copyRow);
    NokkelHjelp->setWordWrap(true);
    keyLayout->addWidget(NokkelHjelp);

    auto *buttons = new QDialogButtonBox;
    buttons->addButton(OKKnapp, QDialogButtonBox::AcceptRole);
    buttons->addButton(AvbrytKnapp, QDialogButtonBox::RejectRole);
    OKKnapp->setDefault(true);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(parts);
    layout->addWidget(Resultat);
    layout->addWidget(keyBox);
    layout->addWidget(buttons);
    setMinimumWidth(520);

    // parseRemoteTarget only sees text that looks remote. A local path, or remote-looking text
    // that does not parse, leaves the parts empty except the user.
    if (const auto target
        = synk32::looksRemote(current) ? synk32::parseRemoteTarget(current) : std::nullopt) {
        Bruker->setText(target->user);
        Maskin->setText(target->host);
        Port->setValue(target->port == 0 ? SshPort : target->port);
        Mappe->setText(target->path);
    } else {
        Bruker->setText(platform::loginName());
    }

    // Connected only after the fields are filled, so the setText calls above do not run
    // FeltEndret; it runs once, explicitly, below.
    for (QLineEdit *edit : { Bruker, Maskin, Mappe })
        connect(edit, &QLineEdit::textChanged, this, &TSshMaalForm::FeltEndret);
    connect(Port, &QSpinBox::valueChanged, this, &TSshMaalForm::FeltEndret);
    connect(LagNokkel, &QPushButton::clicked, this, &TSshMaalForm::LagNokkelClick);
    connect(Kopier, &QPushButton::clicked, this, &TSshMaalForm::KopierClick);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // visNokkel comes first because visHjelp, which FeltEndret also calls, reads the key text that
    // visNokkel puts in OffentligNokkel.
    visNokkel();
    FeltEndret();
    adjustSize();
    Maskin->setFocus();
}

QString TSshMaalForm::Maal() const
{
    return m_maal;
}

void TSshMaalForm::FeltEndret()
{
    QString host = Maskin->text().trimmed();
    // A bracketed host such as "[fe80::1]" becomes "fe80::1" before it goes into the parts.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    // Port 22 goes in as 0 and 2222 stays 2222. The parts are turned into text and parsed again,
    // so the check matches how a typed target is read.
    const synk32::RemoteTarget parts { Bruker->text().trimmed(), host,
                                       Port->value() == SshPort ? 0 : Port->value(),
                                       Mappe->text() };
    QString error;
    const auto target = synk32::parseRemoteTarget(parts.text(), &error);
    m_maal = target ? target->text() : QString();
    // An empty host or folder gets a message saying what to type, in place of the parser's error.
    // Any other parser error keeps its wording but gets a capital first letter.
    if (host.isEmpty())
        error = QStringLiteral("Skriv navnet eller adressen til maskinen.");
    else if (parts.path.isEmpty())
        error = QStringLiteral("Skriv mappen på maskinen, for eksempel /backup.");
    else if (!error.isEmpty())
        error[0] = error[0].toUpper();
    Resultat->setText(target ? QStringLiteral("Målet blir: %1").arg(m_maal) : error);
    // OK is enabled only when parsing succeeded, so an accepted dialog always has a non-empty
    // Maal.
    OKKnapp->setEnabled(target.has_value());
    visHjelp();
}

void TSshMaalForm::visNokkel()
{
    const QString keyFile = platform::sshKeyFile();
    const QString publicKey = keyFile.isEmpty() ? QString() : platform::publicSshKey(keyFile);
    // The agent is asked only when there is no key file; with a key file, `agent` stays false.
    const bool agent = keyFile.isEmpty() && platform::sshAgentHasKeys();
    if (!keyFile.isEmpty())
        NokkelTekst->setText(QStringLiteral("Du har en nøkkel: %1").arg(keyFile));
    else if (agent)
        NokkelTekst->setText(QStringLiteral("Nøklene dine ligger i nøkkelagenten (ssh-agent)."));
    else
        NokkelTekst->setText(QStringLiteral(
            "Du har ingen nøkkel ennå. Uten nøkkel kan ikke sikkerhetskopien logge inn på den "
            "andre maskinen. Lag en nøkkel her; den får ikke passord, og passordet ditt lagres "
            "aldri."));
    // The button for making a key shows only when there is neither a key file nor a key in the
    // agent.
    LagNokkel->setVisible(keyFile.isEmpty() && !agent);
    OffentligNokkel->setPlainText(publicKey);
    OffentligNokkel->setVisible(!publicKey.isEmpty());
    Kopier->setVisible(!publicKey.isEmpty());
    visHjelp();
}

void TSshMaalForm::visHjelp()
{
    const QString publicKey = OffentligNokkel->toPlainText();
    // A blank user field falls back to the login name, the same name the constructor puts there
    // for a local target.
    const QString user
        = Bruker->text().trimmed().isEmpty() ? platform::loginName() : Bruker->text().trimmed();
    NokkelHjelp->setText(
        (publicKey.isEmpty()
             ? QString()
             : QStringLiteral("Gi nøkkelen over til den som har ansvar for den andre maskinen. "
                              "Vedkommende legger den inn i filen .ssh/authorized_keys i "
                              "hjemmemappen til brukeren «%1» der. Nøkkelen over er ikke "
                              "hemmelig.\n")
                   .arg(user))
        + QStringLiteral("Første gang sikkerhetskopien kobler til maskinen, viser den "
                         "maskinens fingeravtrykk i sitt vindu og spør om du stoler på maskinen."));
}

void TSshMaalForm::LagNokkelClick()
{
    QString detail;
    const int error = platform::makeSshKey(&detail);
    const QString folder = platform::sshFolder();
    // Each code handled here gets its own message, naming the SSH folder where that matters. Any
    // other non-zero code shows its number with the detail text from makeSshKey.
    switch (error) {
    case 0:
        break;
    case 2:
        platform::ui().showError(
            QStringLiteral("Nøkkelen ble ikke laget: programmet ssh-keygen finnes ikke på denne "
                           "maskinen. Be den som har ansvar for maskinen installere OpenSSH."));
        break;
    case 5:
        platform::ui().showError(
            QStringLiteral("Nøkkelen ble ikke laget: du har ikke lov til å skrive i mappen\n%1")
                .arg(folder));
        break;
    case 183:
        platform::ui().showError(
            QStringLiteral("Det finnes allerede en nøkkel i mappen\n%1\nDen ble ikke erstattet.")
                .arg(folder));
        break;
    default:
        platform::ui().showError(
            QStringLiteral("Nøkkelen ble ikke laget (feil %1).\n%2").arg(error).arg(detail));
        break;
    }
    // The key is redrawn after every outcome, success or failure, so the window shows what is on
    // disk now.
    visNokkel();
    // The key shown makes the window taller; wrapped lines would be cut off.
    adjustSize();
}

void TSshMaalForm::KopierClick()
{
    // Copies exactly the public key text that is shown.
    QGuiApplication::clipboard()->setText(OffentligNokkel->toPlainText());
}
