/*
 * Keeps one settings file in a process-wide store for the run. OpenSettings chooses the file:
 * tavrolin.ini in the current folder if it is there, else the one in the root's etc folder. It
 * then loads the file or records why it cannot be used, and stamps it. Reads and writes change
 * only the in-memory IniDocument, in the store's current section, which ScopedSection switches for
 * declared keys and folder entries. The disk is written only through writeFile, which does nothing
 * while the store is closed or refused, and only notes the write while a hold is on.
 */
#include "shared/kv_reg/settings.h"

#include "platform/datetime.h"
#include "platform/environment.h"
#include "platform/fileops.h"
#include "shared/kv_reg/identity.h"
#include "shared/kv_reg/inifile.h"
#include "shared/textfil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <utility>

namespace kv_reg {

namespace {

const QString DefaultSection = keys::Standard.toString();
const QString FoldersSection = keys::Folders.toString();
const QString FileName = QStringLiteral("tavrolin.ini");

struct Store
{
    IniDocument file;
    bool open = false;
    // False when the file on disk could not be read: writing the empty copy would destroy it.
    bool writable = true;
    // The "FEIL: " text set by refuseFile; stays empty while the file is usable.
    QString problem;
    QString fileName = FileName;
    QString folder;
    // The section that IniRead* and IniWrite* use; STANDARD until SetSection or a ScopedSection
    // changes it.
    QString section = DefaultSection;
};

Store &store()
{
    static Store s;
    return s;
}

// Outside the store, which each opening renews: a hold begins before the settings are opened.
struct Hold
{
    bool on = false;
    bool writeDue = false;
};

Hold &hold()
{
    static Hold h;
    return h;
}

// The file is there, or may be, but cannot be used: the defaults written over it would lose it.
void refuseFile(Store &s, const QString &reason)
{
    s.file.clear();
    // Keeps writeFile from ever writing during this run, so the unread file on disk stays as it
    // was.
    s.writable = false;
    s.problem = QStringLiteral("FEIL: Kan ikke lese innstillingsfilen ") + s.fileName
        + QStringLiteral(" (") + reason
        + QStringLiteral("). Endringer i innstillingene blir ikke lagret.");
}

// Reads the existing file into the store, or records why it cannot be used.
void loadFile(Store &s)
{
    QString reason;
    QFile file(s.fileName);
    if (platform::isFolder(s.fileName)) {
        reason = QStringLiteral("det er en mappe");
    } else if (!file.open(QIODevice::ReadOnly)) {
        // A file that reports itself readable but will not open counts as a read error, otherwise
        // as no access.
        reason = QFileInfo(s.fileName).isReadable() ? QStringLiteral("lesefeil")
                                                    : QStringLiteral("ingen tilgang");
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            reason = QStringLiteral("lesefeil");
        else if (const IniDocument::ParseResult read = s.file.parse(bytes);
                 read != IniDocument::Parsed)
            reason = read == IniDocument::NotText ? QStringLiteral("det er ikke en tekstfil")
                                                  : QStringLiteral("ugyldig tegnkoding");
    }
    if (!reason.isEmpty())
        refuseFile(s, reason);
}

// Writes the whole file beside the old one and then replaces it, so a failed write leaves the
// old file whole. In a shared folder the user may not add files to, the file the user may write
// is overwritten in place instead. A file with the read-only attribute is left alone.
void writeFile()
{
    Store &s = store();
    // Closed or refused: the document is not written, and the change stays in memory only.
    if (!s.open || !s.writable)
        return;
    // Under a hold, ReleaseWrites or CloseSettings later writes the file once, however many writes
    // were noted.
    if (hold().on) {
        hold().writeDue = true;
        return;
    }
    if (platform::isReadOnly(s.fileName))
        return;
    const QByteArray bytes = s.file.serialize();
    QSaveFile out(s.fileName);
    out.setDirectWriteFallback(true);
    // A failure is only logged: the document keeps the change, and nothing retries until the next
    // write.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        textfil::WriteLog(QStringLiteral("INI-CRASH i KV_REG: ") + s.fileName);
}

void stamp(const keys::Stamp &record, const QString &time, const QString &program,
           const QString &user)
{
    // Each write goes through a ScopedSection for INI_SELF, so the caller's current section is
    // left unchanged.
    write(record.time, time);
    write(record.name, store().fileName);
    write(record.program, program);
    write(record.user, user);
    write(record.iniVersion, QStringLiteral("5.36"));
}

// A folder of the tree is kept as [FOLDERS] <name>_folder.
QString folderKey(const QString &name)
{
    return name + QStringLiteral("_folder");
}

QString sectionOf(const QStringView declared)
{
    // An empty declared section means a server key, read in whatever section is current.
    return declared.isEmpty() ? store().section : declared.toString();
}

} // namespace

void OpenSettings()
{
    Store &s = store();
    // Resets every field, dropping the last run's document, problem and refusal; the hold lives
    // outside and survives.
    s = Store();

    const QString etc = TavrolinRoot() + QStringLiteral("etc") + platform::PathSep;
    const QString here = platform::withTrailingSep(QDir::currentPath());
    QString folder = QFileInfo(here + FileName).isFile() ? here : etc;
    // The chosen folder may not exist yet; the etc folder is then used and created.
    if (!platform::isFolder(folder)) {
        folder = etc;
        platform::createFolderPath(folder);
    }
    // Made absolute, so a later change of the current folder does not move the file.
    s.fileName = QDir::cleanPath(QFileInfo(folder + FileName).absoluteFilePath());
    s.folder = platform::withTrailingSep(QFileInfo(s.fileName).absolutePath());

    // A home on a share whose server is away, or on a disk pulled out, holds the file still: only
    // a file that is truly missing is begun anew.
    const int lookError = platform::statError(s.fileName);
    // statError returns 0 only when the file is there. A missing file starts empty, while any
    // other error refuses the file rather than overwrite it.
    const bool existed = lookError == 0;
    if (existed)
        loadFile(s);
    else if (!platform::isMissingError(lookError))
        refuseFile(s, platform::plainReason(lookError));
    // Set even after a refusal, so reads work on the empty copy; writable, not open, is what
    // blocks the write.
    s.open = true;

    const QString time = platform::nowStamp();
    const QString program = platform::programFilePath();
    const QString user = CurrentUser();
    // Created is stamped only for a new file, Modified at every opening. Both go to memory only,
    // since OpenSettings itself never writes.
    if (!existed)
        stamp(keys::Created, time, program, user);
    stamp(keys::Modified, time, program, user);

    SetFolderPath(QStringLiteral("etc"), s.folder);
}

void CloseSettings()
{
    Store &s = store();
    // The hold is dropped first, so the writeFile below writes instead of only noting the write.
    hold() = Hold();
    writeFile();
    s.file.clear();
    s.open = false;
}

void SaveSettings()
{
    writeFile();
}

void HoldWrites()
{
    hold().on = true;
}

void ReleaseWrites()
{
    // The hold is reset before writing, otherwise writeFile would still see it on and only note
    // the write again.
    const bool due = std::exchange(hold(), Hold()).writeDue;
    if (due)
        writeFile();
}

bool SettingsFileWritable()
{
    const QString &file = store().fileName;
    // True if the file can be replaced in its folder or, failing that, written where it stands.
    return platform::canReplace(file) || QFileInfo(file).isWritable();
}

const QString &SettingsProblem()
{
    return store().problem;
}

const QString &IniFileName()
{
    return store().fileName;
}

const QString &IniFolder()
{
    return store().folder;
}

const QString &CurrentSection()
{
    return store().section;
}

QString TavrolinRoot()
{
    return platform::appData() + platform::PathSep + QStringLiteral("Tavrolin") + platform::PathSep;
}

QString TreeFolder(const QString &name)
{
    QString relative = name;
    // For example, "data\vexmoor" becomes root + "data" + separator + "vexmoor".
    return TavrolinRoot() + relative.replace(u'\\', platform::PathSep);
}

void SetSection(const QString &section)
{
    store().section = section;
}

void ResetSection()
{
    store().section = DefaultSection;
}

ScopedSection::ScopedSection(const QString &section)
    : m_previous(store().section)
{
    SetSection(section);
}

ScopedSection::~ScopedSection()
{
    SetSection(m_previous);
}

QString IniReadString(const QString &key)
{
    const Store &s = store();
    const QString *value = s.file.find(s.section, key);
    return value ? *value : QString();
}

bool IniReadBool(const QString &key)
{
    // Any nonzero integer form is true: "1" and "$FF" read true, while "yes" fails to parse and
    // reads false.
    return IniReadInteger(key) != 0;
}

qint32 IniReadInteger(const QString &key)
{
    qint32 value = 0;
    // Unparsable or out-of-range text reads as 0.
    return parseIniInteger(IniReadString(key), value) ? value : 0;
}

void IniWriteString(const QString &key, const QString &value)
{
    Store &s = store();
    s.file.setValue(s.section, key, value);
}

void IniWriteBool(const QString &key, bool value)
{
    IniWriteString(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniWriteInteger(const QString &key, qint32 value)
{
    IniWriteString(key, QString::number(value));
}

QString read(const Key<QString> &key)
{
    const ScopedSection section(sectionOf(key.section));
    return IniReadString(key.name.toString());
}

bool read(const Key<bool> &key)
{
    const ScopedSection section(sectionOf(key.section));
    return IniReadBool(key.name.toString());
}

void write(const Key<QString> &key, const QString &value)
{
    const ScopedSection section(sectionOf(key.section));
    IniWriteString(key.name.toString(), value);
}

void write(const Key<bool> &key, bool value)
{
    const ScopedSection section(sectionOf(key.section));
    IniWriteBool(key.name.toString(), value);
}

QString tavrolinpath(const QString &name)
{
    const QString root = TavrolinRoot();
    // The root for an empty name, without touching the file.
    if (name.isEmpty())
        return root;

    const ScopedSection section(FoldersSection);
    QString value = IniReadString(folderKey(name));
    // With no stored entry, "log" becomes root + "log" + separator.
    if (value.isEmpty())
        value = TreeFolder(name) + platform::PathSep;
    // Only a missing folder below the root is created, never bin; a stored path elsewhere is left
    // as it is.
    if (!platform::isFolder(value) && name != QStringLiteral("bin") && value.contains(root)) {
        textfil::WriteLog(QStringLiteral("kv_reg.tavrolinpath(") + name
                          + QStringLiteral("): Lager mappen ") + value);
        platform::createFolderPath(value);
    }
    value = platform::withTrailingSep(value);
    // The resolved path is stored back and the file written, or the write only noted while held.
    SetFolderPath(name, value);
    writeFile();
    return value;
}

void SetFolderPath(const QString &name, const QString &path)
{
    const ScopedSection section(FoldersSection);
    IniWriteString(folderKey(name), path.isEmpty() ? path : platform::withTrailingSep(path));
}

QString BinFolder()
{
    // The bin entry is always set to the running program's folder before it is read.
    SetFolderPath(QStringLiteral("bin"), platform::programFolder());
    return tavrolinpath(QStringLiteral("bin"));
}

QString LogFolder()
{
    const QString log = QStringLiteral("log");
    // If the log path, stored or default, is not a folder, it is reset to root + "log" and
    // created. Each tavrolinpath call here writes the file again.
    if (!platform::isFolder(tavrolinpath(log))) {
        SetFolderPath(log, TavrolinRoot() + log + platform::PathSep);
        platform::createFolderPath(tavrolinpath(log));
    }
    return tavrolinpath(log);
}

} // namespace kv_reg
