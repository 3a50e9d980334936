/*
 * Edits one tagged server entry of the settings. ShowServerSetup stores the tag and runs the
 * dialog modally, each showing the program asks for reads the entry into the fields, and the
 * finished signal writes the fields back whichever way the dialog is closed. The constructor
 * registers the dialog with ftp::SetServerSetupDialog, and the file-local installedDialog records
 * which instance did, so only that instance unregisters. The password is scrambled on writing and
 * unscrambled on reading, and a double-click on its field toggles clear text.
 */
#include "ftp/serveroppsett.h"

#include "ftp/ftpsettings.h"
#include "platform/qtui.h"
#include "shared/Felles.h"
#include "shared/kv_reg/settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>

#include <array>
#include <utility>

namespace {

// Filled into an empty "Port:" field on close; the tag must match exactly.
constexpr std::array<std::pair<const char16_t *, const char16_t *>, 7> DefaultPorts { {
    { u"FTP", u"21" },
    { u"HTTP", u"80" },
    { u"LOG", u"80" },
    { u"CFG", u"21" },
    { u"SMB", u"445" },
    { u"MAIL", u"80" },
    { u"RDP", u"3389" },
} };

// The dialog whose callback is registered now; null when none is.
TServerOppsettForm *installedDialog = nullptr;

} // namespace

TServerOppsettForm::TServerOppsettForm(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , navn(new QLineEdit(this))
    , server(new QLineEdit(this))
    , mappe(new QLineEdit(this))
    , brukernavn(new QLineEdit(this))
    , passord(new QLineEdit(this))
    , port(new QLineEdit(this))
    , SSLL(new QCheckBox(QStringLiteral("SSL"), this))
{
    setWindowTitle(QStringLiteral("Oppsett på server"));
    setFixedSize(449, 283);

    const int left = 60;
    const int editHeight = navn->sizeHint().height();
    // Each caption sits 18 pixels above its edit, at the same x and width; the dialog owns it and
    // no member keeps it.
    const auto place = [&](QLineEdit *edit, const QString &label, int x, int y, int width) {
        auto *caption = new QLabel(label, this);
        caption->setBuddy(edit);
        caption->setGeometry(x, y, width, 16);
        platform::widenToText(caption);
        edit->setGeometry(x, y + 18, width, editHeight);
    };
    place(navn, QStringLiteral("Navn:"), left, 20, 329);
    place(server, QStringLiteral("Server:"), left, 76, 329);
    place(mappe, QStringLiteral("Mappe:"), left, 132, 329);
    place(brukernavn, QStringLiteral("Brukernavn:"), left, 196, 97);
    place(passord, QStringLiteral("Passord:"), left + 113, 196, 97);
    place(port, QStringLiteral("Port:"), left + 226, 196, 57);
    SSLL->setGeometry(left + 299, 214, 60, editHeight);
    platform::widenToText(SSLL);

    passord->setEchoMode(QLineEdit::Password);
    passord->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    passord->setToolTip(QStringLiteral("Dobbelklikk for å skjule/vise passord i klartekst"));
    passord->installEventFilter(this);

    setTabOrder(navn, server);
    setTabOrder(server, mappe);
    setTabOrder(mappe, brukernavn);
    setTabOrder(brukernavn, passord);
    setTabOrder(passord, port);
    setTabOrder(port, SSLL);

    // Every way of closing (close box, system menu, Alt+F4, Escape) ends here.
    connect(this, &QDialog::finished, this, &TServerOppsettForm::FormClose);

    installedDialog = this;
    ftp::SetServerSetupDialog(
        [this](const QString &caption, const QString &tag) { ShowServerSetup(caption, tag); });
}

TServerOppsettForm::~TServerOppsettForm()
{
    // Only the dialog that is still registered clears the callback, so destroying an older dialog
    // does not unhook a newer one.
    if (installedDialog == this) {
        installedDialog = nullptr;
        ftp::SetServerSetupDialog(nullptr);
    }
}

void TServerOppsettForm::ShowServerSetup(const QString &caption, const QString &tag)
{
    // C_tag must be set before exec(), because FormShow, run from the show event, reads the entry
    // that C_tag names.
    setWindowTitle(caption);
    C_tag = tag;
    exec();
}

void TServerOppsettForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only shows the program asks for reload the fields; a spontaneous show, such as a restore
    // from minimized, keeps what the user has typed.
    if (!event->spontaneous()) {
        platform::centreOver(this, parentWidget());
        FormShow();
        navn->setFocus();
    }
}

bool TServerOppsettForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == passord && event->type() == QEvent::MouseButtonDblClick)
        passordDblClick();
    // The event is not consumed here; the base filter still decides what happens to it.
    return QDialog::eventFilter(watched, event);
}

void TServerOppsettForm::FormShow()
{
    using namespace kv_reg::keys;
    // Every read below goes to the entry named by C_tag while section is in scope.
    const kv_reg::ScopedSection section(ServerSection(C_tag));
    navn->setText(kv_reg::read(ServerName));
    server->setText(kv_reg::read(ServerHost));
    mappe->setText(kv_reg::read(ServerFolder));
    brukernavn->setText(kv_reg::read(ServerUser));
    passord->setText(Felles::UnscramblePassword(kv_reg::read(ServerPassword)));
    port->setText(kv_reg::read(ServerPort));
    SSLL->setChecked(kv_reg::read(ServerSsl));
}

void TServerOppsettForm::FormClose()
{
    using namespace kv_reg::keys;
    const kv_reg::ScopedSection section(ServerSection(C_tag));
    kv_reg::write(ServerName, navn->text());
    kv_reg::write(ServerHost, server->text());
    kv_reg::write(ServerFolder, mappe->text());
    kv_reg::write(ServerUser, brukernavn->text());
    kv_reg::write(ServerPassword, Felles::ScramblePassword(passord->text()));
    // An empty port gets the default of its tag: tag "SMB" with an empty field stores "445". The
    // field is filled as well, so the next showing displays that port. An unknown tag leaves the
    // port empty.
    if (port->text().isEmpty()) {
        for (const auto &[tag, number] : DefaultPorts) {
            if (C_tag == QStringView(tag)) {
                port->setText(QString::fromUtf16(number));
                break;
            }
        }
    }
    kv_reg::write(ServerPort, port->text());
    kv_reg::write(ServerSsl, SSLL->isChecked());
}

void TServerOppsettForm::passordDblClick()
{
    // Each double-click flips between masked and clear text; FormShow does not reset the mode, so
    // the next showing keeps it.
    passord->setEchoMode(passord->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                    : QLineEdit::Password);
}
