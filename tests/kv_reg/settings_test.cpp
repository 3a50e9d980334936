/*
 * Tests the settings store. OpenSettings finds the settings file (tavrolin.ini in the working
 * folder first, otherwise etc/ under the root) and reads it into memory. It also stamps INI_SELF
 * and sets etc_folder, without writing the file. Reads and writes go to a current section,
 * STANDARD by default, which SetSection, ResetSection and ScopedSection change. The file reaches
 * the disk through tavrolinpath, BinFolder, LogFolder, CloseSettings and ReleaseWrites, unless it
 * is held, read-only or could not be read. The fixture puts in an empty in-memory registry, sets
 * USERNAME and turns log capture on; the tests check the disk through IniDocument, as the next
 * start would read it.
 */
#include "shared/kv_reg/settings.h"

#include "platform/environment.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "shared/kv_reg/identity.h"
#include "shared/kv_reg/inifile.h"
#include "shared/textfil.h"
#include "tests/common/child.h"
#include "tests/common/tempenv.h"
#include "tests/kv_reg/printing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv_reg;
using platform::TextEncoding;

namespace {

QByteArray randomBytes(qsizetype size)
{
    // A fixed seed, so the file is the same on every run. Only whole 32-bit words are filled, so
    // the size is best a multiple of 4, as 64 KiB is.
    QRandomGenerator generator(21); // the same bytes on every run
    QByteArray bytes(size, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

class SettingsStore : public ::testing::Test
{
protected:
    SettingsStore()
        : m_registry(m_memoryRegistry)
        , m_user("USERNAME", "ola")
    {
        // Clears the override and the cache, so CurrentUser takes the USERNAME set above.
        UserOverride.clear();
        ResetUserCache();
        textfil::LogEnabled = true;
        textfil::LogLines.clear();
    }
    // ResetSection lets the next test start at the default section, whatever this one left set.
    ~SettingsStore() override
    {
        textfil::LogEnabled = false;
        textfil::LogLines.clear();
        ResetUserCache();
        ResetSection();
    }

    QString iniPath() const { return env.root() + "etc/tavrolin.ini"; }

    // Switches to the section, reads, then goes back to the default section, not to the section in
    // force before. A caller in another section loses it, which is why the path test resets before
    // it calls this.
    static QString read(const QString &section, const QString &key)
    {
        SetSection(section);
        const QString value = IniReadString(key);
        ResetSection();
        return value;
    }

    // The value on disk, as the next start would read it.
    static QString readOnDisk(const QString &path, const QString &section, const QString &key)
    {
        IniDocument doc;
        EXPECT_EQ(doc.parse(TempEnvironment::readFile(path)), IniDocument::Parsed);
        const QString *value = doc.find(section, key);
        return value ? *value : QStringLiteral("<missing>");
    }

    // Log lines start with a stamp, so a match is a line ending in a blank and the text. Each line
    // counts at most once.
    static int logged(const QString &text)
    {
        int count = 0;
        for (const QString &line : textfil::LogLines)
            count += line.endsWith(u' ' + text);
        return count;
    }

    TempEnvironment env;

private:
    // Declared before m_registry, so it is built first and ScopedRegistry never refers to an
    // object not yet made. It is also destroyed after m_registry.
    platform::MemoryRegistry m_memoryRegistry;
    platform::ScopedRegistry m_registry;
    ScopedEnv m_user;
};

// The order of the stamp keys after their prefix in a new file: all CREATED_ keys, then all
// MODIFIED_ keys.
const char *const StampKeys[] = { "TIME", "NAME", "PROGRAM", "USER", "INIVERSION" };

} // namespace

TEST_F(SettingsStore, FirstStartCreatesTheFileWithBothStampsAndLaterStartsRenewOnlyModified)
{
    OpenSettings();
    EXPECT_EQ(IniFileName(), iniPath());
    EXPECT_EQ(IniFolder(), env.root() + "etc/");
    EXPECT_TRUE(QFileInfo(IniFolder()).isDir());
    // The stamps and etc_folder exist only in memory until something writes.
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "nothing is written before the first write";
    EXPECT_EQ(CurrentSection(), "STANDARD");
    // etc_folder is the folder the settings file was found in, or will be made in.
    EXPECT_EQ(read("FOLDERS", "etc_folder"), env.root() + "etc/");
    for (const QString prefix : { "CREATED_", "MODIFIED_" }) {
        EXPECT_FALSE(read("INI_SELF", prefix + "TIME").isEmpty());
        EXPECT_EQ(read("INI_SELF", prefix + "NAME"), iniPath());
        EXPECT_EQ(read("INI_SELF", prefix + "PROGRAM"), platform::programFilePath());
        EXPECT_EQ(read("INI_SELF", prefix + "USER"), "OLA");
        EXPECT_EQ(read("INI_SELF", prefix + "INIVERSION"), "5.36");
    }
    CloseSettings();

    const QByteArray first = TempEnvironment::readFile(iniPath());
    const platform::DecodedLines lines = platform::decodeLines(first);
    EXPECT_EQ(lines.encoding, TextEncoding::Ansi);
    // The header plus five CREATED_ and five MODIFIED_ stamps.
    ASSERT_GE(lines.lines.size(), 11);
    EXPECT_EQ(lines.lines[0], "[INI_SELF]");
    QStringList order;
    for (const QString prefix : { "CREATED_", "MODIFIED_" }) {
        for (const char *key : StampKeys)
            order.append(prefix + key);
    }
    for (int i = 0; i < order.size(); ++i)
        EXPECT_TRUE(lines.lines[i + 1].startsWith(order[i] + "=")) << lines.lines[i + 1];
    // Each section is followed by a blank line, so the line after the ten stamps is empty and the
    // file ends in two CRLFs.
    EXPECT_EQ(lines.lines[order.size() + 1], "");
    EXPECT_TRUE(first.endsWith("\r\n\r\n"));

    // A later start by another user.
    ResetUserCache();
    ScopedEnv kari("USERNAME", "kari");
    OpenSettings();
    CloseSettings();
    // Kept on disk so readOnDisk can compare each CREATED_ stamp with the one the first start
    // wrote.
    const QString firstCopy = env.path() + "/first.ini";
    TempEnvironment::writeFile(firstCopy, first);
    for (const char *key : StampKeys) {
        EXPECT_EQ(readOnDisk(iniPath(), "INI_SELF", QString("CREATED_") + key),
                  readOnDisk(firstCopy, "INI_SELF", QString("CREATED_") + key));
    }
    EXPECT_EQ(readOnDisk(iniPath(), "INI_SELF", "MODIFIED_USER"), "KARI");
    EXPECT_EQ(readOnDisk(iniPath(), "INI_SELF", "CREATED_USER"), "OLA");
    IniDocument after;
    ASSERT_EQ(after.parse(TempEnvironment::readFile(iniPath())), IniDocument::Parsed);
    // The second start replaced the five MODIFIED_ entries and did not add to them, so the section
    // still has ten.
    EXPECT_EQ(after.sections()[0].entries.size(), 10) << "no stamp key twice";
}

TEST_F(SettingsStore, FileInTheWorkingFolderWinsOverTheOneUnderTheRoot)
{
    const QString local = env.workDir() + "/tavrolin.ini";
    TempEnvironment::writeFile(local, "[STANDARD]\r\nLogToFile=1\r\n");
    TempEnvironment::writeFile(iniPath(), "[STANDARD]\r\nLogToFile=0\r\n");
    // Kept so that 670 can show the file under the root was neither read nor written.
    const QByteArray rootFile = TempEnvironment::readFile(iniPath());

    OpenSettings();
    EXPECT_EQ(IniFileName(), local);
    EXPECT_EQ(IniFolder(), env.workDir() + "/");
    // etc_folder follows the file that was chosen, here the working folder.
    EXPECT_EQ(read("FOLDERS", "etc_folder"), env.workDir() + "/");
    EXPECT_TRUE(IniReadBool("LogToFile"));
    CloseSettings();
    EXPECT_EQ(readOnDisk(local, "FOLDERS", "etc_folder"), env.workDir() + "/");
    EXPECT_EQ(TempEnvironment::readFile(iniPath()), rootFile);

    // A folder of that name in the working folder is no settings file.
    ASSERT_TRUE(QFile::remove(local));
    // A folder with the file's name in the working folder is passed over without a problem being
    // reported. The same thing at the root path is an error (see the unreadable-file test).
    ASSERT_TRUE(QDir().mkdir(local));
    OpenSettings();
    EXPECT_EQ(IniFileName(), iniPath());
    EXPECT_FALSE(IniReadBool("LogToFile"));
    EXPECT_EQ(SettingsProblem(), "");
    CloseSettings();
}

TEST_F(SettingsStore, RoundTripKeepsEntriesAndDropsCommentsAndStrayHeadLines)
{
    TempEnvironment::writeFile(iniPath(),
                               "; Tavrolin\r\n"
                               "orphan=1\r\n"
                               "\r\n"
                               "[STANDARD]\r\n"
                               "  LogToFile  =  1  \r\n"
                               "; comment\r\n"
                               "stray\r\n"
                               "[BACKUP]\r\n"
                               "backup_data=1\r\n"
                               "[FOLDERS]\n"
                               "data_folder = D:/Data\n"
                               "[backup]\r"
                               "backup_xml=0\r");
    OpenSettings();
    EXPECT_TRUE(IniReadBool("LogToFile"));
    SetSection("BACKUP");
    // backup_data is only in the first [BACKUP]; the later [backup] matches too and is the one
    // read.
    EXPECT_FALSE(IniReadBool("backup_data")) << "the second [BACKUP] is the one read";
    // Goes into the last matching section, [backup], after backup_xml.
    IniWriteBool("backup_etc", true);
    ResetSection();
    CloseSettings();

    const QByteArray written = TempEnvironment::readFile(iniPath());
    // The head comment and orphan line are dropped, and "stray" is kept. Sections keep their order
    // and etc_folder is added to FOLDERS. The new INI_SELF section comes last.
    const QByteArray expected = "[STANDARD]\r\nLogToFile=1\r\nstray\r\n\r\n"
                                "[BACKUP]\r\nbackup_data=1\r\n\r\n"
                                "[FOLDERS]\r\ndata_folder=D:/Data\r\netc_folder="
        + env.root().toUtf8()
        + "etc/\r\n\r\n"
          "[backup]\r\nbackup_xml=0\r\nbackup_etc=1\r\n\r\n"
          "[INI_SELF]\r\nMODIFIED_TIME=";
    EXPECT_EQ(written.left(expected.size()), expected);
    // The file existed, so only MODIFIED_ stamps are written.
    EXPECT_FALSE(written.contains("CREATED_"));
}

TEST_F(SettingsStore, ByteOrderMarkFoundIsWrittenBack)
{
    for (const TextEncoding encoding : { TextEncoding::Utf8Bom, TextEncoding::Utf16LE,
                                         TextEncoding::Utf16BE, TextEncoding::Ansi }) {
        // The content starts with the encoding's mark, if it has one, and is encoded to match.
        TempEnvironment::writeFile(
            iniPath(),
            platform::byteOrderMark(encoding)
                + platform::encodeText(u"[STANDARD]\r\nNavn=Blåbær\r\n", encoding));
        OpenSettings();
        EXPECT_EQ(IniReadString("Navn"), "Blåbær");
        CloseSettings();
        const QByteArray written = TempEnvironment::readFile(iniPath());
        const platform::DecodedLines lines = platform::decodeLines(written);
        // The first four bytes in hex show which mark was written, if any.
        EXPECT_EQ(lines.encoding, encoding) << written.left(4).toHex().constData();
        EXPECT_TRUE(written.startsWith(platform::byteOrderMark(encoding)));
        ASSERT_GE(lines.lines.size(), 2);
        EXPECT_EQ(lines.lines[0], "[STANDARD]");
        EXPECT_EQ(lines.lines[1], "Navn=Blåbær");
    }
}

TEST_F(SettingsStore, FileWithoutAMarkThatIsNotUtf8IsReadAndWrittenAsWindows1252)
{
    // Copied from a Windows machine, with a comment in windows-1252.
    TempEnvironment::writeFile(iniPath(),
                               "; lagret av bl\xE5"
                               "b\xE6r\r\n"
                               "[STANDARD]\r\nLogToFile=1\r\nNavn=Bl\xE5"
                               "b\xE6r \x80\r\n");
    // Bytes that are not UTF-8, with no mark, are read as windows-1252 and reported as no problem.
    OpenSettings();
    EXPECT_EQ(SettingsProblem(), "");
    EXPECT_TRUE(IniReadBool("LogToFile"));
    EXPECT_EQ(IniReadString("Navn"), u"Blåbær €"_qs);
    // Omega has no windows-1252 byte, so it is written as '?'. The reread at 760 gets "?", not the
    // letter.
    IniWriteString("Ny", u"Ærlig Ω"_qs);
    CloseSettings();

    const QByteArray written = TempEnvironment::readFile(iniPath());
    // The comment is dropped, the old bytes are written back unchanged, and the file stays
    // windows-1252.
    EXPECT_TRUE(written.startsWith("[STANDARD]\r\nLogToFile=1\r\nNavn=Bl\xE5"
                                   "b\xE6r \x80\r\n"
                                   "Ny=\xC6rlig ?\r\n\r\n"))
        << written.left(80).toHex(' ').constData();
    OpenSettings();
    EXPECT_EQ(IniReadString("Ny"), u"Ærlig ?"_qs);
    CloseSettings();
}

TEST_F(SettingsStore, CharacterTheLegacyPageLacksIsStoredAsAQuestionMark)
{
    // Sets the legacy page used for a new file.
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    OpenSettings();
    IniWriteString("Navn", u"Ola Ω"_qs);
    CloseSettings();
    EXPECT_TRUE(TempEnvironment::readFile(iniPath()).contains("\r\nNavn=Ola ?\r\n"));
    OpenSettings();
    EXPECT_EQ(IniReadString("Navn"), "Ola ?");
    CloseSettings();
}

// The table shows these forms. Leading blanks and a sign are allowed. Hexadecimal takes "$", "x",
// "X", "0x" or "0X". A trailing blank, a blank after the sign, or any other character gives 0. A
// decimal value outside 32 bits gives 0, and hexadecimal up to eight digits wraps, so "$FFFFFFFF"
// is -1. For example "-$10" is the sign, then hex 10 = 16, giving -16.
TEST_F(SettingsStore, IntegerAndBooleanForms)
{
    const struct
    {
        const char *value;
        qint32 integer;
    } cases[] = {
        { "0", 0 },
        { "1", 1 },
        { "-1", -1 },
        { " -5", -5 },
        { "+7", 7 },
        { "$1F", 31 },
        { "x1F", 31 },
        { "X1f", 31 },
        { "0x1F", 31 },
        { "0X1F", 31 },
        { "-$10", -16 },
        { "2147483647", 2147483647 },
        { "-2147483648", -2147483647 - 1 },
        { "$FFFFFFFF", -1 },
        { "2147483648", 0 },
        { "$100000000", 0 },
        { "true", 0 },
        { "yes", 0 },
        { "", 0 },
        { "12abc", 0 },
        { "5 ", 0 },
        { "- 5", 0 },
        { "0x", 0 },
        { "$", 0 },
        { "1.5", 0 },
        { "\xEF\xBC\x91", 0 }, // a full-width digit
    };
    OpenSettings();
    for (const auto &c : cases) {
        IniWriteString("value", QString::fromUtf8(c.value));
        EXPECT_EQ(IniReadInteger("value"), c.integer) << '"' << c.value << '"';
        // A flag is the integer form not equal to 0, so "true" and "yes" read as false.
        EXPECT_EQ(IniReadBool("value"), c.integer != 0) << '"' << c.value << '"';
    }
    // A missing key reads as 0, false and "".
    EXPECT_EQ(IniReadInteger("missing"), 0);
    EXPECT_FALSE(IniReadBool("missing"));
    EXPECT_EQ(IniReadString("missing"), "");

    // Integers are written in decimal and flags as "1" or "0".
    IniWriteInteger("value", -42);
    EXPECT_EQ(IniReadString("value"), "-42");
    IniWriteBool("value", true);
    EXPECT_EQ(IniReadString("value"), "1");
    IniWriteBool("value", false);
    EXPECT_EQ(IniReadString("value"), "0");
    CloseSettings();
}

TEST_F(SettingsStore, TavrolinpathCreatesOnlyInsideTheRootNeverBinAndWritesEachTime)
{
    const QString root = env.root();
    OpenSettings();
    // An empty name gives the root and writes nothing.
    EXPECT_EQ(tavrolinpath(""), root);
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "an empty name writes nothing";
    CloseSettings();

    // Each case names a folder key and gives what may be configured, the path returned, and
    // whether the call makes the folder or finds it already there. A folder made is logged once,
    // and nothing is logged otherwise.
    const struct
    {
        const char *name;
        QString configured; // empty: not configured
        QString expected;
        bool created;
        bool existsBefore;
    } cases[] = {
        { "tmp", {}, root + "tmp/", true, false },
        { "data\\vexmoor", {}, root + "data/vexmoor/", true, false },
        { "bin", root + "bin", root + "bin/", false, false },
        { "Bin", {}, root + "Bin/", true, false },
        { "etc2", root + "etc2", root + "etc2/", false, true },
        { "arkiv", env.path() + "/arkiv", env.path() + "/arkiv/", false, false },
        { "lower", env.appData() + "/tavrolin/lower/", env.appData() + "/tavrolin/lower/", false,
          false },
        { "nested", env.path() + "/copy" + root + "nested", env.path() + "/copy" + root + "nested/",
          true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file, so the disk check at 879 shows this call's write.
        QFile::remove(iniPath());
        if (c.existsBefore) {
            ASSERT_TRUE(QDir().mkpath(c.expected));
        }
        OpenSettings();
        // As typed into the file, possibly without the separator.
        SetSection("FOLDERS");
        // Written as typed, possibly without a trailing separator. The returned path and the
        // stored value both gain one.
        if (!c.configured.isEmpty())
            IniWriteString(QString(c.name) + "_folder", c.configured);
        // The lookup must leave the caller's section as it found it (checked at 871).
        SetSection("BACKUP");
        // Emptied so that only lines from this lookup are counted.
        textfil::LogLines.clear();

        EXPECT_EQ(tavrolinpath(c.name), c.expected);
        EXPECT_EQ(CurrentSection(), "BACKUP");
        ResetSection();
        EXPECT_EQ(QFileInfo(c.expected).isDir(), c.created || c.existsBefore);
        // The log names the configured text if there is one, otherwise the path worked out from
        // the root.
        const QString asFound = c.configured.isEmpty() ? c.expected : c.configured;
        EXPECT_EQ(logged(QString("kv_reg.tavrolinpath(") + c.name + "): Lager mappen " + asFound),
                  c.created ? 1 : 0);
        // Making a folder is the only thing logged.
        EXPECT_EQ(textfil::LogLines.size(), c.created ? 1 : 0);
        EXPECT_EQ(read("FOLDERS", QString(c.name) + "_folder"), c.expected);
        // The lookup stores the path with its separator and writes the file each time it runs.
        EXPECT_EQ(readOnDisk(iniPath(), "FOLDERS", QString(c.name) + "_folder"), c.expected);
        CloseSettings();
    }
}

// A hold keeps the writes of a start from the disk until its release, which writes what they would
// have written, once; a close during a hold writes as always, and a hold that saw no write due
// writes nothing at its release.
TEST_F(SettingsStore, HeldWritesReachTheFileAtTheReleaseOrTheClose)
{
    for (const bool closeInstead : { false, true }) {
        SCOPED_TRACE(closeInstead ? "closed during the hold" : "released");
        QFile::remove(iniPath());
        // The hold starts before the open, so the writes that the path and log folder lookups
        // would do stay in memory.
        HoldWrites();
        OpenSettings();
        EXPECT_EQ(tavrolinpath("tmp"), env.root() + "tmp/");
        EXPECT_EQ(LogFolder(), env.root() + "log/");
        EXPECT_FALSE(QFileInfo::exists(iniPath())) << "written during the hold";
        if (closeInstead) {
            CloseSettings();
        } else {
            ReleaseWrites();
            ASSERT_TRUE(QFileInfo::exists(iniPath()));
        }
        // Both endings write the stamps and both folders once.
        EXPECT_FALSE(readOnDisk(iniPath(), "INI_SELF", "MODIFIED_TIME").isEmpty());
        EXPECT_EQ(readOnDisk(iniPath(), "FOLDERS", "tmp_folder"), env.root() + "tmp/");
        EXPECT_EQ(readOnDisk(iniPath(), "FOLDERS", "log_folder"), env.root() + "log/");
        if (!closeInstead) {
            // The hold has ended: the next write goes to the disk at once.
            IniWriteString("Etter", "1");
            tavrolinpath("tmp");
            EXPECT_EQ(readOnDisk(iniPath(), "STANDARD", "Etter"), "1");
            CloseSettings();
        }
    }

    QFile::remove(iniPath());
    HoldWrites();
    OpenSettings();
    // Neither the open nor anything else asked for a write, so the release writes nothing.
    ReleaseWrites();
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "no write was due";
    CloseSettings();
}

TEST_F(SettingsStore, SetFolderPathAndBinFolder)
{
    OpenSettings();
    SetSection("BACKUP");
    // An empty path stays empty; others get a trailing separator if they lack one. The current
    // section is kept.
    SetFolderPath("empty", "");
    SetFolderPath("plain", "/x/y");
    SetFolderPath("ended", "/x/y/");
    EXPECT_EQ(CurrentSection(), "BACKUP");
    ResetSection();
    EXPECT_EQ(read("FOLDERS", "empty_folder"), "");
    EXPECT_EQ(read("FOLDERS", "plain_folder"), "/x/y/");
    EXPECT_EQ(read("FOLDERS", "ended_folder"), "/x/y/");
    EXPECT_FALSE(QFileInfo::exists(iniPath())) << "memory only";

    // The bin folder is always the program's folder, whatever is set. By the time BinFolder has
    // run, that value is on disk.
    SetFolderPath("bin", env.root() + "elsewhere");
    EXPECT_EQ(BinFolder(), platform::programFolder());
    EXPECT_EQ(readOnDisk(iniPath(), "FOLDERS", "bin_folder"), platform::programFolder());
    CloseSettings();
}

TEST_F(SettingsStore, LogFolderFallsBackToTheRootWhenItsFolderIsMissing)
{
    // The folder under the root used when none is configured or the configured one is missing.
    const QString fallback = env.root() + "log/";
    const QString existing = env.path() + "/mylog/";
    ASSERT_TRUE(QDir().mkpath(existing));
    const struct
    {
        QString configured;
        QString expected;
    } cases[] = {
        { {}, fallback },
        { env.path() + "/gone/log/", fallback },
        { existing, existing },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.configured.toStdString());
        // Removed each time, so 964 shows LogFolder makes the fallback folder itself.
        QDir(fallback).removeRecursively();
        OpenSettings();
        if (!c.configured.isEmpty())
            SetFolderPath("log", c.configured);
        EXPECT_EQ(LogFolder(), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
        // A configured folder that is missing is not made.
        EXPECT_FALSE(QFileInfo::exists(env.path() + "/gone"));
        EXPECT_EQ(readOnDisk(iniPath(), "FOLDERS", "log_folder"), c.expected);
        CloseSettings();
    }
}

TEST_F(SettingsStore, ReadOnlyFileIsNeverWritten)
{
    const QByteArray content = "; kept\r\n[STANDARD]\r\nLogToFile=1\r\n";
    TempEnvironment::writeFile(iniPath(), content);
    // The store must leave this file alone: no write, no change of its read-only flag.
    ASSERT_TRUE(platform::setReadOnly(iniPath(), true));

    OpenSettings();
    EXPECT_TRUE(IniReadBool("LogToFile"));
    IniWriteBool("LogToFile", false);
    EXPECT_EQ(tavrolinpath("tmp"), env.root() + "tmp/");
    CloseSettings();

    EXPECT_EQ(TempEnvironment::readFile(iniPath()), content);
    EXPECT_TRUE(platform::isReadOnly(iniPath()));
    // No write is even tried, so no failure is logged.
    EXPECT_EQ(logged("INI-CRASH i KV_REG: " + iniPath()), 0);
}

TEST_F(SettingsStore, FailedWriteIsLoggedAndTheRunGoesOn)
{
    OpenSettings();
    // The settings folder replaced by a file: nothing can be written beside it.
    ASSERT_TRUE(QDir(env.root() + "etc").removeRecursively());
    TempEnvironment::writeFile(env.root() + "etc", "not a folder");

    EXPECT_EQ(tavrolinpath("tmp"), env.root() + "tmp/");
    // The failed write is logged and the lookup still returns its path.
    EXPECT_EQ(logged("INI-CRASH i KV_REG: " + iniPath()), 1);
    CloseSettings();
    // The close tries again and logs a second failure. The file in the folder's place is not
    // touched.
    EXPECT_EQ(logged("INI-CRASH i KV_REG: " + iniPath()), 2);
    EXPECT_EQ(TempEnvironment::readFile(env.root() + "etc"), "not a folder");
}

TEST_F(SettingsStore, UnreadableFileIsLeftUntouchedAndTheRunUsesAnEmptyCopy)
{
    // Each case puts something unusable at the settings path and gives the reason text the problem
    // must contain.
    const struct
    {
        const char *what;
        bool folder;
        QByteArray content;
        const char *reason;
    } cases[] = {
        { "a folder in its place", true, {}, "det er en mappe" },
        { "windows-1252 bytes after a UTF-8 mark", false,
          "\xEF\xBB\xBF[STANDARD]\r\nLogToFile=1\r\nNavn=Bl\xE5\xE6r\r\n", "ugyldig tegnkoding" },
        { "UTF-16 cut off in a character", false, QByteArray("\xFF\xFE[\0S\0]\0\r", 9),
          "ugyldig tegnkoding" },
        // Read as windows-1252, random bytes decode without an error.
        { "64 KiB of random bytes", false, randomBytes(64 * 1024), "det er ikke en tekstfil" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both forms are removed, since the previous case may have left a file or a folder.
        QFile::remove(iniPath());
        QDir(iniPath()).removeRecursively();
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(iniPath() + "/inside"));
        } else {
            TempEnvironment::writeFile(iniPath(), c.content);
        }
        textfil::LogLines.clear();

        OpenSettings();
        EXPECT_TRUE(SettingsProblem().startsWith("FEIL: ")) << SettingsProblem();
        EXPECT_TRUE(SettingsProblem().contains(iniPath()));
        EXPECT_TRUE(SettingsProblem().contains(c.reason)) << SettingsProblem();
        // The run goes on with an empty store in memory, not with the file's content.
        EXPECT_FALSE(IniReadBool("LogToFile"));
        // The file exists, so the open gives no CREATED_ stamp, but the MODIFIED_ stamps are set
        // in memory.
        EXPECT_EQ(read("INI_SELF", "CREATED_TIME"), "") << "the file exists, so no CREATED_ stamp";
        EXPECT_EQ(read("INI_SELF", "MODIFIED_INIVERSION"), "5.36");
        // Writes go to the memory copy and are read back from it.
        IniWriteString("GenerateBackupBatFile", "1");
        EXPECT_TRUE(IniReadBool("GenerateBackupBatFile"));
        EXPECT_EQ(LogFolder(), env.root() + "log/");
        CloseSettings();

        if (c.folder)
            EXPECT_TRUE(QFileInfo(iniPath() + "/inside").isDir());
        else
            EXPECT_EQ(TempEnvironment::readFile(iniPath()), c.content);
        // No write was tried, so no failure is logged and the content is unchanged.
        EXPECT_EQ(logged("INI-CRASH i KV_REG: " + iniPath()), 0);
    }

    // The next start with a usable file is a normal one again.
    QDir(iniPath()).removeRecursively();
    QFile::remove(iniPath());
    OpenSettings();
    EXPECT_EQ(SettingsProblem(), "");
    CloseSettings();
    EXPECT_TRUE(QFileInfo(iniPath()).isFile());
}

TEST_F(SettingsStore, FileInAFolderTheUserMayNotWriteIsWrittenInPlace)
{
    // A long comment, which the write drops: the new content is shorter than the old.
    const QByteArray content = "; " + QByteArray(4000, 'x') + "\r\n[STANDARD]\r\nLogToFile=1\r\n";
    // The inode tells whether the file was replaced or written in place; 0 means stat failed.
    const auto inode = [this] {
        struct stat info = {};
        return ::stat(qPrintable(iniPath()), &info) == 0 ? info.st_ino : 0;
    };

    // Where the folder allows it, the file is replaced by a new one.
    TempEnvironment::writeFile(iniPath(), content);
    const auto before = inode();
    OpenSettings();
    CloseSettings();
    // With a writable folder, the file is replaced by a new one.
    EXPECT_NE(inode(), before);

    // A file every user may write, in a folder only its owner (root) may change.
    TempEnvironment::writeFile(iniPath(), content);
    for (const QString &folder : { env.path(), env.appData(), env.root(), env.root() + "etc" })
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(QFile::setPermissions(iniPath(), QFileDevice::Permissions(0x6666)));
    const auto shared = inode();
    // Runs in a child, which gives up root, because root could write the folder anyway. Each exit
    // code names the step that failed.
    const ChildResult child = runInChild([this](int) {
        if (!dropToNobody())
            return 10;
        // The probe must fail, or the case would not show a folder the user may not write.
        if (QFile(env.root() + "etc/probe").open(QIODevice::WriteOnly))
            return 12;
        OpenSettings();
        if (!SettingsFileWritable())
            return 13;
        IniWriteBool("GenerateBackupBatFile", true);
        CloseSettings();
        return logged("INI-CRASH i KV_REG: " + iniPath()) == 0 ? 0 : 11;
    });
    EXPECT_EQ(child.exitCode, 0) << "10: could not drop root, 11: the write failed, 12: the "
                                    "folder was writable, 13: the file was not seen as writable";
    // Same inode: the file was written in place. 1099 shows the shorter content did not leave the
    // old tail behind.
    EXPECT_EQ(inode(), shared);
    const QByteArray written = TempEnvironment::readFile(iniPath());
    EXPECT_TRUE(written.startsWith("[STANDARD]\r\nLogToFile=1\r\nGenerateBackupBatFile=1\r\n"))
        << written.left(80).constData();
    EXPECT_TRUE(written.endsWith("\r\n\r\n"));
    EXPECT_FALSE(written.contains("xxx")) << "the old content is cut off";
    EXPECT_EQ(readOnDisk(iniPath(), "INI_SELF", "MODIFIED_INIVERSION"), "5.36");
}

TEST_F(SettingsStore, FileWithoutReadPermissionIsLeftUntouched)
{
    // Write permission without read permission; root reads anything, so the store runs in a
    // child that has given up root.
    const QByteArray content = "[STANDARD]\r\nLogToFile=1\r\n";
    TempEnvironment::writeFile(iniPath(), content);
    for (const QString &folder :
         { env.path(), env.appData(), env.root(), env.root() + "etc", env.workDir() })
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    ASSERT_TRUE(QFile::setPermissions(iniPath(),
                                      QFileDevice::WriteOwner | QFileDevice::WriteUser
                                          | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    // The store must not mistake a file it cannot read for a read-only one.
    ASSERT_FALSE(platform::isReadOnly(iniPath()));

    const ChildResult child = runInChild([this](int) {
        if (!dropToNobody())
            return 10;
        OpenSettings();
        // The child must see the problem reported and an empty store.
        const bool reported
            = SettingsProblem().startsWith("FEIL: ") && SettingsProblem().contains("ingen tilgang");
        const bool empty = !IniReadBool("LogToFile");
        // This lookup would write the file. A logged failure would show a write was tried.
        tavrolinpath("tmp");
        CloseSettings();
        return reported && empty && logged("INI-CRASH i KV_REG: " + iniPath()) == 0 ? 0 : 11;
    });
    EXPECT_EQ(child.exitCode, 0)
        << "10: could not drop root, 11: the problem was not reported or a write was tried";
    // Read permission is given back so the parent can compare the content.
    QFile::setPermissions(iniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(TempEnvironment::readFile(iniPath()), content);
    EXPECT_TRUE(QFileInfo(env.root() + "tmp").isDir()) << "the child ran";
}

TEST_F(SettingsStore, EachDeclaredKeyIsTheSectionAndKeyTextTheFileHasAlwaysUsed)
{
    using namespace keys;
    // The section that ServerSection(u"FTP") yields, used for the server keys.
    const QString ftp = "SERVER-SETTING-FTP"; // a server key's section, here the FTP server's
    const struct
    {
        std::variant<Key<QString>, Key<bool>> key;
        QString section;
        QString name;
    } cases[] = {
        { LogToFile, "STANDARD", "LogToFile" },
        { ClearLogFileOnStartup, "STANDARD", "ClearLogFileOnStartup" },
        { DeleteTemporaryFiles, "STANDARD", "DeleteTemporaryFiles" },
        { DeleteSystemTemporaryFiles, "STANDARD", "DeleteSystemTemporaryFiles" },
        { VerboseLogging, "STANDARD", "VerboseLogging" },
        { GenerateBackupBatFile, "STANDARD", "GenerateBackupBatFile" },
        { BackupFolder, "FOLDERS", "backup_folder" },
        { WindowsBackupFolder, "FOLDERS", "windows_backup_folder" },
        { BackupProfile, "BACKUP", "backup_profile" },
        { BackupMineDokumenter, "BACKUP", "backup_minedokumenter" },
        { BackupMineBilder, "BACKUP", "backup_minebilder" },
        { BackupLokaleInstillinger, "BACKUP", "backup_lokaleinstillinger" },
        { BackupProgramdata, "BACKUP", "backup_programdata" },
        { BackupTavrolinProgram, "BACKUP", "backup_tavrolinprogram" },
        { BackupData, "BACKUP", "backup_data" },
        { BackupEtc, "BACKUP", "backup_etc" },
        { BackupXml, "BACKUP", "backup_xml" },
        { Created.time, "INI_SELF", "CREATED_TIME" },
        { Created.name, "INI_SELF", "CREATED_NAME" },
        { Created.program, "INI_SELF", "CREATED_PROGRAM" },
        { Created.user, "INI_SELF", "CREATED_USER" },
        { Created.iniVersion, "INI_SELF", "CREATED_INIVERSION" },
        { Modified.time, "INI_SELF", "MODIFIED_TIME" },
        { Modified.name, "INI_SELF", "MODIFIED_NAME" },
        { Modified.program, "INI_SELF", "MODIFIED_PROGRAM" },
        { Modified.user, "INI_SELF", "MODIFIED_USER" },
        { Modified.iniVersion, "INI_SELF", "MODIFIED_INIVERSION" },
        { ServerName, ftp, "name" },
        { ServerHost, ftp, "server" },
        { ServerFolder, ftp, "folder" },
        { ServerUser, ftp, "username" },
        { ServerPassword, ftp, "password" },
        { ServerPort, ftp, "port" },
        { ServerSsl, ftp, "SSL" },
    };
    // Both forms of a flag, and a text of its own for each key. The stamps of the open are
    // overwritten, so the two files do not differ by the time they were made.
    const auto flag = [](int i) { return i % 3 == 0; };
    // A different value per key, so a key that writes under the wrong name or section shows up as
    // a changed file.
    const auto text = [](int i) { return QString("verdi %1").arg(i); };
    // Starts without a file, writes every case in one open, checks the section is back to STANDARD
    // and returns the bytes written by the close.
    const auto writeFile = [&](const std::function<void(int)> &writeOne) {
        QFile::remove(iniPath());
        OpenSettings();
        for (int i = 0; i < int(std::size(cases)); ++i)
            writeOne(i);
        EXPECT_EQ(CurrentSection(), "STANDARD");
        CloseSettings();
        return TempEnvironment::readFile(iniPath());
    };

    // Writes each value by its section and name text.
    const QByteArray byTexts = writeFile([&](int i) {
        SetSection(cases[i].section);
        if (std::holds_alternative<Key<bool>>(cases[i].key))
            IniWriteBool(cases[i].name, flag(i));
        else
            IniWriteString(cases[i].name, text(i));
        ResetSection();
    });
    // Writes the same values through the declared keys, with the server section set for the whole
    // call.
    const QByteArray byKeys = writeFile([&](int i) {
        // A key with a section of its own ignores the section set here, and leaves it set.
        const ScopedSection server(ServerSection(u"FTP"));
        if (const auto *key = std::get_if<Key<bool>>(&cases[i].key))
            kv_reg::write(*key, flag(i));
        else
            kv_reg::write(std::get<Key<QString>>(cases[i].key), text(i));
        // Keys outside the server section write to their own section without changing the current
        // one.
        EXPECT_EQ(CurrentSection(), ftp) << cases[i].name;
    });
    // The same bytes show each key uses exactly the section and name given in the table.
    EXPECT_EQ(byKeys, byTexts);
    // Index 27 is ServerName, so its value is "verdi 27".
    EXPECT_TRUE(byTexts.contains("\r\n[SERVER-SETTING-FTP]\r\nname=verdi 27\r\n"))
        << byTexts.constData();

    // Read back through the keys, from a file written by the texts.
    TempEnvironment::writeFile(iniPath(), byTexts);
    OpenSettings();
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // The open renews the MODIFIED_ stamps, so the values written for them are gone.
        if (cases[i].section == "INI_SELF" && cases[i].name.startsWith("MODIFIED_"))
            continue; // renewed by the open
        // Server keys read from the FTP section; the other keys read from their own sections
        // despite it.
        const ScopedSection server(ftp);
        if (const auto *key = std::get_if<Key<bool>>(&cases[i].key))
            EXPECT_EQ(kv_reg::read(*key), flag(i)) << cases[i].name;
        else
            EXPECT_EQ(kv_reg::read(std::get<Key<QString>>(cases[i].key)), text(i)) << cases[i].name;
    }
    CloseSettings();
}

TEST_F(SettingsStore, ScopedSectionPutsBackTheSectionBeforeItOnEveryWayOut)
{
    OpenSettings();
    // ScopedSection must restore the section both on the early return and after a nested scope.
    const auto writeAndLeave = [](bool early) {
        const ScopedSection section("BACKUP");
        IniWriteString("sist", "1");
        if (early)
            return;
        const ScopedSection inner("FOLDERS");
        IniWriteString("sist", "2");
    };
    for (const bool early : { true, false }) {
        writeAndLeave(early);
        EXPECT_EQ(CurrentSection(), "STANDARD") << early;
    }

    {
        const ScopedSection outer("BACKUP");
        writeAndLeave(false);
        // The inner scopes each put back the section that was current when they began.
        EXPECT_EQ(CurrentSection(), "BACKUP") << "an inner scope puts back the outer section";
    }
    EXPECT_EQ(CurrentSection(), "STANDARD");
    EXPECT_EQ(read("BACKUP", "sist"), "1");
    EXPECT_EQ(read("FOLDERS", "sist"), "2");
    // Nothing was written to STANDARD.
    EXPECT_EQ(IniReadString("sist"), "");
    CloseSettings();
}
