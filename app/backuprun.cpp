/*
 * Turns the main window's ticked folder sets into runs of synk32.exe. jobsFor picks which sets get
 * a job, skipping those a ticked parent's mirror already holds, and fixes their order, target
 * setting and subfolder. buildParams reads and checks the target and makes either the tool's
 * argument text or a refusal message. RunJob then starts the tool or appends lines to the batch
 * file held in RunContext. RunBackup drives these steps in that order, while PlannedMirrors goes
 * through the same jobs and checks without starting anything, so both agree on which mirrors exist
 * and what target each is recorded under.
 */
#include "app/backuprun.h"

#include "mirror/remotetarget.h"
#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/shell.h"
#include "platform/shellfolders.h"
#include "platform/ui.h"
#include "shared/Felles.h"
#include "shared/kv_reg/settings.h"
#include "shared/textfil.h"

#include <QStringList>

#include <initializer_list>

namespace backup {

namespace {

// buildParams compares a job's key with this one to choose which Oppsett field its error message
// names.
constexpr kv_reg::Key<QString> WindowsTargetKey = kv_reg::keys::WindowsBackupFolder;
constexpr kv_reg::Key<QString> TavrolinTargetKey = kv_reg::keys::BackupFolder;

// The boxes' keys in the order of Box, which is also the order they are loaded and saved.
constexpr std::array<kv_reg::Key<bool>, BoxCount> SelectionKeys {
    kv_reg::keys::BackupProfile,     kv_reg::keys::BackupMineDokumenter,
    kv_reg::keys::BackupMineBilder,  kv_reg::keys::BackupLokaleInstillinger,
    kv_reg::keys::BackupProgramdata, kv_reg::keys::BackupTavrolinProgram,
    kv_reg::keys::BackupData,        kv_reg::keys::BackupEtc,
    kv_reg::keys::BackupXml
};

// Indexed by Box like SelectionKeys; SetName reads from it, so its order must follow the enum.
constexpr std::array<const char16_t *, BoxCount> SetNames { u"Windows brukerprofil",
                                                            u"Mine dokumenter",
                                                            u"Mine bilder",
                                                            u"Lokale instillinger",
                                                            u"Programdata",
                                                            u"Tavrolin programdata",
                                                            u"Datamappe",
                                                            u"Konfigurasjon",
                                                            u"XML" };

// One mirror to make: the box whose folder is the source, the setting that holds the target, and
// the path under that target; an empty subfolder puts the mirror straight into the target.
struct Job
{
    Box box;
    kv_reg::Key<QString> targetKey;
    QString subfolder;
};

// The sets above each set in the folder tree.
const std::array<std::initializer_list<Box>, BoxCount> Parents { {
    {},
    { Profil },
    { MineDokumenter, Profil },
    { Profil },
    { Profil },
    { Programdata, Profil },
    { TavrolinProgram, Programdata, Profil },
    { TavrolinProgram, Programdata, Profil },
    { TavrolinProgram, Programdata, Profil },
} };

// True when the parent is ticked and its copy holds the box's folder. An empty hint on either side
// counts as covered, so the tree in Parents alone decides; otherwise the box's folder must lie
// within the parent's. For example, a pictures folder under the profile folder is covered by a
// ticked Profil, while one kept on another drive is not.
bool coveredBy(const Selection &selection, Box box, Box parent)
{
    const BoxState &inner = selection[box];
    const BoxState &outer = selection[parent];
    // Without the folders at hand the tree alone decides.
    return outer.ticked
        && (inner.hint.isEmpty() || outer.hint.isEmpty()
            || platform::liesWithin(inner.hint, outer.hint));
}

// The jobs the ticked boxes give, in the order a run emits them. A set that a ticked parent's
// copy holds gets no job of its own, except the pictures inside the documents, which have their
// own mirror inside the documents' one.
QList<Job> jobsFor(const Selection &selection)
{
    // MineBilder is checked against Profil alone: its mirror sits inside the documents' mirror, so
    // a ticked Mine dokumenter does not stop it.
    const auto wanted = [&](Box box) {
        if (!selection[box].ticked)
            return false;
        if (box == MineBilder)
            return !coveredBy(selection, box, Profil);
        return !CoveredByTickedParent(selection, box);
    };
    const QString documents = QStringLiteral("Mine dokumenter");
    // The order of the appends below is the order of tool runs and batch lines: the Windows sets
    // first, then the Tavrolin program folder and its xml, data and etc.
    QList<Job> jobs;
    if (wanted(Profil))
        jobs.append({ Profil, WindowsTargetKey, {} });
    if (wanted(LokaleInstillinger))
        jobs.append(
            { LokaleInstillinger, WindowsTargetKey, QStringLiteral("Lokale instillinger") });
    if (wanted(MineDokumenter))
        jobs.append({ MineDokumenter, WindowsTargetKey, documents });
    // The pictures go to Mine dokumenter/Mine bilder under the Windows target, whether or not Mine
    // dokumenter itself is copied.
    if (wanted(MineBilder))
        jobs.append(
            { MineBilder, WindowsTargetKey, documents + platform::PathSep + "Mine bilder" });
    if (wanted(Programdata))
        jobs.append({ Programdata, WindowsTargetKey, QStringLiteral("Programdata") });
    if (wanted(TavrolinProgram))
        jobs.append({ TavrolinProgram, TavrolinTargetKey, {} });
    if (wanted(xml))
        jobs.append({ xml, TavrolinTargetKey, QStringLiteral("xml") });
    if (wanted(data))
        jobs.append({ data, TavrolinTargetKey, QStringLiteral("data") });
    if (wanted(etc))
        jobs.append({ etc, TavrolinTargetKey, QStringLiteral("etc") });
    return jobs;
}

// A quote or a line break would end the argument or the batch line early.
bool breaksCommandLine(const QString &path)
{
    return path.contains(u'"') || path.contains(u'\r') || path.contains(u'\n');
}

// The path as it can stand in one log line.
QString shown(QString path)
{
    return path.replace(u'\r', u' ').replace(u'\n', u' ');
}

struct Params
{
    QString text; // empty when the job is refused
    QString error; // why it was refused
    QString target; // the tool's target
};

Params buildParams(const kv_reg::Key<QString> &targetKey, const QString &source,
                   const QString &subfolder)
{
    QString target = kv_reg::read(targetKey);
    // Converted before any check, so every check and the argument text see the same string.
    target = platform::ansiRoundTrip(target);
    const bool remote = synk32::looksRemote(target);

    // "~" is the home folder as a Linux user writes it. Any other relative target would land
    // in the program folder, where the tool runs.
    const QString home = platform::homeFolder();
    // A remote target is left as typed. Example: "~/kopi" with home folder "/home/bruker" becomes
    // "/home/bruker/kopi".
    if (!remote && !home.isEmpty() && (target == u"~" || target.startsWith(QStringLiteral("~/"))))
        target = home + target.mid(1);
    // Each path stands on a line of its own: the box wraps its text at spaces, also inside a
    // name.
    const QString notCopied
        = QStringLiteral("Denne mappen ble ikke kopiert:\n%1\n").arg(shown(source));
    const QString chooseIn
        = QStringLiteral("i Oppsett, i feltet «%1».")
              .arg(targetKey == WindowsTargetKey ? WindowsTargetField : TavrolinTargetField);
    // The checks run in a fixed order and only the first failure is reported: empty target,
    // unusable remote target, local target without a full path, then a quote or line break in the
    // source, then in the target.
    if (target.isEmpty())
        return { {},
                 notCopied + QStringLiteral("Ingen målmappe er valgt. Velg en målmappe ")
                     + chooseIn,
                 {} };
    QString remoteError;
    const std::optional<synk32::RemoteTarget> remoteTarget
        = remote ? synk32::parseRemoteTarget(target, &remoteError) : std::nullopt;
    if (remote && !remoteTarget) {
        // Capitalised because the reason starts a line of its own in the message.
        remoteError[0] = remoteError[0].toUpper();
        return { {},
                 notCopied
                     + QStringLiteral("Målet på en annen maskin kan ikke brukes:\n%1\nVelg et "
                                      "annet mål ")
                           .arg(remoteError)
                     + chooseIn,
                 {} };
    }
    // A local target counts as a full path only when it starts with the separator, so a relative
    // name such as "kopi" that the "~" step left alone is refused here.
    if (!remote && !target.startsWith(platform::PathSep))
        return { {},
                 notCopied
                     + QStringLiteral("Målmappen er ikke en fullstendig sti:\n%1\nVelg en "
                                      "målmappe ")
                           .arg(shown(target))
                     + chooseIn,
                 {} };
    if (breaksCommandLine(source))
        return { {},
                 notCopied
                     + QStringLiteral("Kildemappen har anførselstegn eller linjeskift i navnet. "
                                      "Gi mappen et navn uten slike tegn."),
                 {} };
    if (breaksCommandLine(target))
        return { {},
                 notCopied
                     + QStringLiteral("Målmappen har anførselstegn eller linjeskift i navnet:\n"
                                      "%1\nVelg en annen målmappe ")
                           .arg(shown(target))
                     + chooseIn,
                 {} };

    // The tool is given a remote target as it is typed, and keeps its record under the target's
    // one text.
    target = platform::withTrailingSep(target);
    // With source S, target T and subfolder "xml", the text is "S" "T<sep>xml" -R -O -C -M. The
    // recorded target is the same local path, or the remote target's child for that subfolder.
    return { u'"' + source + QStringLiteral("\" \"") + target + subfolder
                 + QStringLiteral("\" -R -O -C -M"),
             {},
             remoteTarget ? remoteTarget->child(subfolder).text() : target + subfolder };
}

// State that one run shares across RunJob calls. batFileWhole starts from whether the batch file
// opened, and turns false on any failed write or close.
struct RunContext
{
    QString batFileName;
    textfil::TextFileHandle batFile;
    QString syncExePath;
    QString binPath;
    bool genBat = false;
    bool unattended = false;
    bool batFileWhole = true; // every line reached the batch file
};

// The command processor reads "%" as the start of a variable; "%%" stands for one "%".
QString batchLine(QString text)
{
    return text.replace(u'%', QStringLiteral("%%"));
}

// Logs the full command. In direct mode it starts the tool from the bin folder, waiting for it
// only when unattended. In batch mode it instead writes three lines, each with % doubled: the bin
// path's first two characters (its drive, e.g. "C:"), a CD into the bin folder, and the command.
void RunJob(RunContext &run, const QString &params)
{
    const QString commandLine = u'"' + run.syncExePath + QStringLiteral("\" ") + params;
    textfil::WriteLog(commandLine);
    if (!run.genBat) {
        if (run.unattended)
            platform::shellRunAndWait(run.syncExePath, params, run.binPath);
        else
            Felles::ShellRun(run.syncExePath, params, run.binPath);
        return;
    }
    for (const QString &line :
         { run.binPath.left(2), QStringLiteral("CD \"") + run.binPath + u'"', commandLine }) {
        if (textfil::WriteTextLine(run.batFile, batchLine(line)) != 0)
            run.batFileWhole = false;
    }
    textfil::WriteLog(commandLine);
}

} // namespace

QString SetName(Box box)
{
    return QString::fromUtf16(SetNames[box]);
}

// Looked up from the platform or settings on each call; BoxCount yields an empty folder.
QString SetFolder(Box box)
{
    using platform::ShellFolder;
    switch (box) {
    case Profil:
        return platform::userProfile();
    case MineDokumenter:
        return platform::shellFolder(ShellFolder::Documents);
    case MineBilder:
        return platform::shellFolder(ShellFolder::Pictures);
    case LokaleInstillinger:
        return platform::shellFolder(ShellFolder::LocalSettings);
    case Programdata:
        return platform::appData();
    case TavrolinProgram:
        return kv_reg::tavrolinpath(QString());
    case data:
        return kv_reg::tavrolinpath(QStringLiteral("data"));
    case etc:
        return kv_reg::tavrolinpath(QStringLiteral("etc"));
    case xml:
        return kv_reg::tavrolinpath(QStringLiteral("xml"));
    case BoxCount:
        break;
    }
    return {};
}

// Only the ticks come from settings; each hint is the folder found now.
Selection SavedSelection()
{
    Selection selection;
    bool any = false;
    for (int box = 0; box < BoxCount; ++box) {
        selection[box] = { kv_reg::read(SelectionKeys[box]), SetFolder(Box(box)) };
        any = any || selection[box].ticked;
    }
    if (!any)
        selection[TavrolinProgram].ticked = true;
    return selection;
}

void SaveSelection(const Selection &selection)
{
    for (int box = 0; box < BoxCount; ++box)
        kv_reg::write(SelectionKeys[box], selection[box].ticked);
}

// Goes through the same job list and parameter checks as RunBackup without starting anything, so a
// refused job still appears, with an empty target.
QList<PlannedMirror> PlannedMirrors(const Selection &selection)
{
    QList<PlannedMirror> planned;
    for (const Job &job : jobsFor(selection)) {
        const QString source = platform::ansiRoundTrip(selection[job.box].hint);
        planned.append(
            { job.box, source, buildParams(job.targetKey, source, job.subfolder).target });
    }
    return planned;
}

// One ticked parent in Parents that holds the folder is enough; Profil has no parents and is never
// covered.
bool CoveredByTickedParent(const Selection &selection, Box box)
{
    for (const Box parent : Parents[box]) {
        if (coveredBy(selection, box, parent))
            return true;
    }
    return false;
}

QString BuildWindowsParams(const QString &source, const QString &subfolder)
{
    return buildParams(WindowsTargetKey, source, subfolder).text;
}

QString BuildTavrolinParams(const QString &source, const QString &subfolder)
{
    return buildParams(TavrolinTargetKey, source, subfolder).text;
}

// The batch file is opened, and so emptied, before any job, even in direct mode. BinFolder is
// called when the bin folder is missing, before its path is read, and the file is closed before it
// is judged whole and started.
void RunBackup(const Selection &selection, bool genBat, bool unattended)
{
    RunContext run;
    run.genBat = genBat;
    run.unattended = unattended;
    run.batFileName = platform::ansiRoundTrip(kv_reg::tavrolinpath(QStringLiteral("tmp"))
                                              + QStringLiteral("BACKUP.BAT"));
    run.batFileWhole
        = textfil::OpenRewrite(run.batFile, run.batFileName, textfil::FileKind::Scratch) == 0;
    if (!platform::isFolder(kv_reg::tavrolinpath(QStringLiteral("bin"))))
        kv_reg::BinFolder();
    // Used whole: a path cut short would start another program or none.
    run.binPath = platform::ansiRoundTrip(kv_reg::tavrolinpath(QStringLiteral("bin")));
    run.syncExePath = run.binPath + QStringLiteral("synk32.exe");
    textfil::WriteLog(QStringLiteral("Starter sikkerhetskopiering."));

    // Refusals are collected so that the user sees one message after all jobs, while every other
    // job still runs.
    QStringList refusals;
    for (const Job &job : jobsFor(selection)) {
        const Params params = buildParams(
            job.targetKey, platform::ansiRoundTrip(selection[job.box].hint), job.subfolder);
        if (params.text.isEmpty()) {
            textfil::WriteLog(QStringLiteral("FEIL: ") + params.error);
            refusals.append(params.error);
            continue;
        }
        // -U is appended per job, so in batch mode it also lands in the batch lines.
        RunJob(run, unattended ? params.text + QStringLiteral(" -U") : params.text);
    }

    if (textfil::CloseText(run.batFile) != 0)
        run.batFileWhole = false;
    if (genBat && !run.batFileWhole) {
        // A batch file that is not whole would run old jobs, or a part of these.
        const QString error = QStringLiteral("%1 kunne ikke skrives ferdig og ble ikke startet; "
                                             "ingen sikkerhetskopi ble tatt.")
                                  .arg(run.batFileName);
        textfil::WriteLog(QStringLiteral("FEIL: ") + error);
        refusals.append(QStringLiteral("Kommandofilen kunne ikke skrives ferdig og ble ikke "
                                       "startet, så ingen sikkerhetskopi ble tatt:\n%1\n"
                                       "Sjekk at disken har plass og at filen ikke er "
                                       "skrivebeskyttet, og trykk Start igjen.")
                            .arg(run.batFileName));
    } else {
        // Direct mode has already run every job; only batch mode starts the file here, waiting for
        // it when unattended.
        if (genBat && unattended)
            platform::shellRunAndWait(run.batFileName, {}, {});
        else if (genBat)
            Felles::ShellRun(run.batFileName, {}, {});
        textfil::WriteLog(QStringLiteral("Sikkerhetskopiering ferdig."));
    }
    if (!refusals.isEmpty())
        platform::ui().showError(refusals.join(QStringLiteral("\n\n")));
}

} // namespace backup
