#include "app/startup.h"

#include "app/tidsplan.h"

#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/ui.h"
#include "shared/kv_reg.h"
#include "shared/textfil.h"

namespace startup {

namespace {

// A start-up step that fails on its own still lets the program start: the user sees the
// message box, and the log keeps the line.
void reportStartFailure(const QString &text)
{
    platform::ui().showError(text);
    textfil::WriteLog(text);
}

// Passes every call on to the interface in force and keeps the messages shown meanwhile, so a
// step that reports only through a message box can be logged too.
class ErrorWatch : public platform::UserInterface
{
public:
    ErrorWatch()
        : m_next(platform::ui())
    {
        platform::setUi(this);
    }
    ~ErrorWatch() override { platform::setUi(&m_next); }

    void showError(const QString &text) override
    {
        shown.append(text);
        m_next.showError(text);
    }
    void beginWaitCursor() override { m_next.beginWaitCursor(); }
    void endWaitCursor() override { m_next.endWaitCursor(); }
    std::optional<QString> selectDirectory(const QString &title, const QString &start) override
    {
        return m_next.selectDirectory(title, start);
    }

    QStringList shown;

private:
    platform::UserInterface &m_next;
};

// Told once, at the start, rather than found out when the settings or the log are missed.
void reportWhatCannotBeSaved(bool logReported)
{
    QStringList what;
    const QString ini = kv_reg::IniFileName();
    // An unreadable settings file or log has been reported already; a read-only one is the user's
    // wish.
    if (kv_reg::SettingsProblem().isEmpty() && !platform::isReadOnly(ini)
        && !kv_reg::SettingsFileWritable())
        what.append(QStringLiteral("innstillingene (") + ini + u')');
    const QString log = textfil::LogFileName();
    if (!logReported && !platform::isReadOnly(log) && !platform::canReplace(log))
        what.append(QStringLiteral("loggen (") + log + u')');
    if (!what.isEmpty())
        reportStartFailure(QStringLiteral("FEIL: Ingen skrivetilgang: ")
                           + what.join(QStringLiteral(" og "))
                           + QStringLiteral(" kan ikke lagres."));
}

} // namespace

void StartUp(const QStringList &arguments)
{
    bool install = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const QString next = arguments.value(i + 1);
        if (argument == u"--debug") {
            textfil::LogEnabled = true;
            textfil::Verbose = true;
        }
        if (argument == u"-install") {
            textfil::LogEnabled = true;
            textfil::Verbose = true;
            install = true;
        }
        if (argument == u"-ip")
            kv_reg::IpOverride = next;
        if (argument == u"--user")
            kv_reg::UserOverride = next;
    }

    kv_reg::OpenSettings();
    if (!kv_reg::SettingsProblem().isEmpty())
        reportStartFailure(kv_reg::SettingsProblem());

    if (install || !platform::isFolder(kv_reg::TavrolinRoot() + QStringLiteral("data")))
        kv_reg::CreateFolderTree();

    textfil::LogEnabled = kv_reg::read(kv_reg::keys::LogToFile);

    if (kv_reg::read(kv_reg::keys::ClearLogFileOnStartup)) {
        ErrorWatch watch;
        textfil::ClearLog();
        for (const QString &text : std::as_const(watch.shown))
            textfil::WriteLog(QStringLiteral("FEIL: ") + text);
    }

    // A log on a share whose server is away is there still, and must not be written over.
    const bool logUnreadable
        = !platform::isMissingError(platform::statError(textfil::LogFileName()))
        && !textfil::LoadLogFile();
    if (logUnreadable)
        reportStartFailure(QStringLiteral("FEIL: Kan ikke lese loggfilen ")
                           + textfil::LogFileName());

    if (kv_reg::read(kv_reg::keys::DeleteTemporaryFiles))
        kv_reg::CleanTemporaryFiles(kv_reg::read(kv_reg::keys::DeleteSystemTemporaryFiles));

    kv_reg::LogFolder();
    reportWhatCannotBeSaved(logUnreadable);

    if (!textfil::Verbose)
        textfil::Verbose = kv_reg::read(kv_reg::keys::VerboseLogging) && textfil::LogEnabled;

    if (textfil::LogEnabled) {
        textfil::WriteLog(QStringLiteral("START: ") + platform::programFilePath());
        textfil::WriteLog(QStringLiteral("INIFIL: ") + kv_reg::IniFileName());
        textfil::WriteLog(QStringLiteral("BRUKER: ") + kv_reg::CurrentUser());
        if (textfil::Verbose)
            kv_reg::LogLoginLine();
    }
    tidsplan::LogScheduleProblem();
}

void ShutDown()
{
    kv_reg::CloseSettings();
    if (!textfil::Verbose)
        return;
    if (platform::isReadOnly(kv_reg::IniFileName()))
        textfil::WriteLog(QStringLiteral("ADVARSEL: ") + kv_reg::IniFileName()
                          + QStringLiteral(" er skrivebeskyttet og vil ikke bli lagret."));
    else
        textfil::WriteLog(QStringLiteral("Oppdaterer ") + kv_reg::IniFileName());
    textfil::WriteLog(QStringLiteral("AVSLUTTER PROGRAM. ") + QString::number(textfil::ErrorCount)
                      + QStringLiteral(" feilmeldinger og ")
                      + QString::number(textfil::WarningCount) + QStringLiteral(" advarsler"));
    if (textfil::HintCount > 0)
        textfil::WriteLog(QStringLiteral("Det ble gitt ") + QString::number(textfil::HintCount)
                          + QStringLiteral(" hint i programmet"));
}

} // namespace startup
