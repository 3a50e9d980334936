/*
 * Exercises the log and text-file routines through a Google Test fixture that calls StartLog,
 * turns logging on and zeroes the three counters before each test, inside a temporary environment
 * whose error messages are recorded. WriteLog adds stamped lines to LogLines. LoadLogFile reads
 * the earlier file into loaded lines, which AllLogLines lists before this run's lines, whether
 * those were written before or after the load. StopLog writes both to LogFileName and then empties
 * LogLines. ClearLog, OpenRewrite, WriteTextLine and CloseText are checked for the bytes they
 * leave on disk, the codes they return, the messages they show and how ErrorCount moves. The one
 * case that needs a user other than root runs in a child process whose standard error is captured.
 */
#include "shared/textfil.h"

#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/fileops.h"
#include "platform/ui.h"
#include "tests/common/child.h"
#include "tests/common/tempenv.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace textfil;

namespace {

class LogTest : public ::testing::Test
{
protected:
    // Zeroing the counters here lets each test read ErrorCount, WarningCount and HintCount as the
    // effect of its own calls alone.
    LogTest()
    {
        StartLog();
        LogEnabled = true;
        Verbose = false;
        ErrorCount = WarningCount = HintCount = 0;
    }
    ~LogTest() override { LogEnabled = false; }

    QString logFolder() const { return env.root() + "log"; }
    // Creates the folder that holds LogFileName; tests that skip this check what happens when that
    // folder is missing.
    void makeLogFolder() const { QDir().mkpath(logFolder()); }
    QByteArray logBytes() const { return TempEnvironment::readFile(LogFileName()); }

    TempEnvironment env;
    // Records each error message shown during the test in ui.errors.
    platform::ScopedRecordingUi ui;
};

// Builds the exact text of a failed-open message, with two blanks before the bracketed code; name
// "x" with code 3 gives "Feil under oppretting av ny fil: x  (3)".
QString openFailure(const QString &name, int code)
{
    return "Feil under oppretting av ny fil: " + name + "  (" + QString::number(code) + ")";
}

} // namespace

TEST_F(LogTest, LogFileIsNamedAfterTheProgramInTheTavrolinLogFolder)
{
    // The test program has no extension, so ".log" is appended.
    EXPECT_EQ(LogFileName(), env.appData() + "/Tavrolin/log/textfil_tests.log");
}

TEST_F(LogTest, OnlyTheVeryBeginningOfTheCallersTextIsCounted)
{
    // Only an exact upper-case prefix at the very start counts, and only the first one:
    // "ERROR:WARNING:" adds one error and no warning. Lower or mixed case, a leading blank, a
    // missing colon or a prefix later in the text add nothing.
    const struct
    {
        const char *text;
        int errors, warnings, hints;
    } cases[] = {
        { "FEIL: disk", 1, 0, 0 },
        { "ERROR: disk", 1, 0, 0 },
        { "ADVARSEL: lite plass", 0, 1, 0 },
        { "WARNING: low space", 0, 1, 0 },
        { "HINT: try again", 0, 0, 1 },
        { "ERROR:WARNING:", 1, 0, 0 },
        { "feil: disk", 0, 0, 0 },
        { " FEIL: disk", 0, 0, 0 },
        { "FEIL disk", 0, 0, 0 },
        { "HINT", 0, 0, 0 },
        { "Kopi: FEIL: disk", 0, 0, 0 },
        { "Warning: low space", 0, 0, 0 },
    };
    for (const auto &c : cases) {
        // The counters and line count are read before each call, so each case checks only what its
        // own text adds.
        const qint32 errors = ErrorCount, warnings = WarningCount, hints = HintCount;
        const qsizetype lines = LogLines.size();
        // The stamp is taken on both sides of the call because the clock can tick in between; the
        // line must match one of the two.
        const QString before = platform::nowStamp();
        EXPECT_EQ(WriteLog(c.text), 0);
        const QString after = platform::nowStamp();
        EXPECT_EQ(ErrorCount - errors, c.errors) << c.text;
        EXPECT_EQ(WarningCount - warnings, c.warnings) << c.text;
        EXPECT_EQ(HintCount - hints, c.hints) << c.text;
        ASSERT_EQ(LogLines.size(), lines + 1);
        const QString line = LogLines.last();
        EXPECT_TRUE(line == before + ' ' + c.text || line == after + ' ' + c.text)
            << qPrintable(line);
    }
}

TEST_F(LogTest, ALineBreakInATextIsStoredAsABlankSoNoLineCanBeForged)
{
    // Each CR and each LF becomes one blank, so "\r\n" becomes two blanks. A line end before
    // "FEIL:" keeps it from counting, while one after it does not.
    const struct
    {
        QString text, stored;
        int errors;
    } cases[] = {
        { "Sender fil a\r\n01.02.2024 10:11:12 FEIL: falsk",
          "Sender fil a  01.02.2024 10:11:12 FEIL: falsk", 0 },
        { "navn\nmed\rskift", "navn med skift", 0 },
        { "\nFEIL: falsk", " FEIL: falsk", 0 },
        { "FEIL: ekte\r", "FEIL: ekte ", 1 },
    };
    makeLogFolder();
    QByteArray expected;
    for (const auto &c : cases) {
        const qint32 errors = ErrorCount;
        const QString before = platform::nowStamp();
        WriteLog(c.text);
        const QString after = platform::nowStamp();
        const QString line = LogLines.last();
        EXPECT_TRUE(line == before + ' ' + c.stored || line == after + ' ' + c.stored)
            << qPrintable(line);
        EXPECT_EQ(ErrorCount - errors, c.errors) << qPrintable(c.stored);
        // The stored lines are plain ASCII, so their UTF-8 bytes are exactly the bytes expected in
        // the file.
        expected += line.toUtf8() + "\r\n";
    }

    StopLog();

    EXPECT_EQ(logBytes(), expected);
}

TEST_F(LogTest, NothingHappensWhileLoggingIsOff)
{
    LogEnabled = false;
    // A return of -1 marks a call ignored because logging is off; no line is kept and no prefix is
    // counted.
    EXPECT_EQ(WriteLog("FEIL: ignored"), -1);
    EXPECT_TRUE(LogLines.isEmpty());
    EXPECT_EQ(ErrorCount, 0);
}

TEST_F(LogTest, ClearLogLeavesOneLineInTheAnsiPageEvenWithLoggingOff)
{
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    makeLogFolder();
    TempEnvironment::writeFile(LogFileName(), "old line\r\nanother\r\n");
    // With logging off, ClearLog still writes its line and replaces the old file.
    LogEnabled = false;
    ErrorCount = 4;
    WarningCount = 2;
    HintCount = 3;

    ClearLog();

    ASSERT_EQ(LogLines.size(), 1);
    const QString line = LogLines[0];
    EXPECT_TRUE(line.endsWith(u" LOGGFIL TØMT (TextFile.ClearLog).")) << qPrintable(line);
    // The suffix " LOGGFIL TØMT (TextFile.ClearLog)." is 34 characters, so what remains is the
    // stamp. In windows-1252 the Ø is the single byte D8.
    const QByteArray stamp = line.left(line.size() - 34).toLatin1();
    EXPECT_EQ(logBytes(), stamp + " LOGGFIL T\xD8MT (TextFile.ClearLog).\r\n");
    // ClearLog sets ErrorCount back to zero but leaves WarningCount and HintCount as they were.
    EXPECT_EQ(ErrorCount, 0);
    EXPECT_EQ(WarningCount, 2);
    EXPECT_EQ(HintCount, 3);
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(LogTest, ClearLogWithoutItsFolderShowsOneMessageAndGoesOn)
{
    ErrorCount = 4;
    ClearLog();
    // The missing folder makes the open fail with code 3. One message is shown, the line is still
    // kept in LogLines, and ErrorCount still ends at zero.
    EXPECT_EQ(ui.errors, QStringList { openFailure(LogFileName(), 3) });
    EXPECT_EQ(LogLines.size(), 1);
    EXPECT_EQ(ErrorCount, 0);
    EXPECT_FALSE(QFileInfo::exists(LogFileName()));
}

TEST_F(LogTest, StopLogWithNothingLoggedCreatesAnEmptyFile)
{
    makeLogFolder();
    // With no lines and no earlier file, StopLog still creates the file, left empty.
    StopLog();
    EXPECT_TRUE(QFileInfo::exists(LogFileName()));
    EXPECT_EQ(logBytes(), QByteArray());
}

TEST_F(LogTest, StopLogWritesTheAnsiPageWithCrLfAfterEveryLine)
{
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    makeLogFolder();
    // The earlier file has no mark, and its last line no line end.
    TempEnvironment::writeFile(LogFileName(), "gammel \xE6\nandre");
    WriteLog(u"ny Ω"_qs);
    // Loading after WriteLog keeps this run's line in LogLines, yet the loaded lines still come
    // first in the file; the lone LF becomes CRLF and the last loaded line gets the end it lacked.
    ASSERT_TRUE(LoadLogFile());
    const QString stamped = LogLines.last();

    StopLog();

    // The page has no Ω: it is written as "?", as Windows writes it.
    EXPECT_EQ(logBytes(), "gammel \xE6\r\nandre\r\n" + stamped.chopped(1).toLatin1() + "?\r\n");
    EXPECT_TRUE(LogLines.isEmpty());
}

// ASCII lines go out past the encoder where the page writes them as they are: the lines around
// them, some with characters the page lacks, must come out as the encoder alone writes them.
TEST_F(LogTest, AsciiLinesBetweenOthersAreWrittenAsTheEncoderWritesThem)
{
    const QStringList texts = { u"ren ASCII\tmed tab og \x7F"_qs,
                                u"æ ø å"_qs,
                                u"Ω mangler i 1252"_qs,
                                u"ASCII igjen"_qs,
                                u"😀 utenfor BMP"_qs,
                                u"siste"_qs };
    makeLogFolder();
    for (const char *page : { "windows-1252", "UTF-8", "UTF-16LE" }) {
        ScopedEnv ansi("TAVROLIN_ANSI_CODEPAGE", page);
        StartLog();
        // Removing the file leaves nothing to load, so each page's round writes only this run's
        // lines.
        QFile::remove(LogFileName());
        for (const QString &text : texts)
            WriteLog(text);
        // This run's lines are copied because StopLog empties LogLines.
        const QStringList lines = LogLines;

        StopLog();

        QByteArray expected;
        // Each line is encoded on its own and the results are joined, so the file may carry no
        // encoder state from one line into the next.
        for (const QString &line : lines)
            expected += platform::encodeText(line + u"\r\n"_qs, platform::TextEncoding::Ansi);
        EXPECT_EQ(logBytes(), expected) << page;
    }
}

TEST_F(LogTest, StopLogWritesBackTheUnicodeEncodingTheFileWasFoundIn)
{
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    const struct
    {
        QByteArray mark;
        QStringConverter::Encoding encoding;
    } cases[] = {
        { "\xEF\xBB\xBF", QStringConverter::Utf8 },
        { QByteArray("\xFF\xFE", 2), QStringConverter::Utf16LE },
        { QByteArray("\xFE\xFF", 2), QStringConverter::Utf16BE },
    };
    makeLogFolder();
    for (const auto &c : cases) {
        StartLog();
        auto encode = [&](const QString &text) {
            QStringEncoder encoder(c.encoding);
            return QByteArray(encoder.encode(text));
        };
        // The found text ends lines with a lone LF and a lone CR, and both count. Its mark picks
        // the encoding even though the ANSI page is windows-1252.
        TempEnvironment::writeFile(LogFileName(), c.mark + encode(u"gammel Ω\nto\rtre"_qs));
        WriteLog(u"ny æ Ω"_qs);
        ASSERT_TRUE(LoadLogFile());
        ASSERT_EQ(LogLines.size(), 1);
        const QString stamped = LogLines[0];
        EXPECT_EQ(AllLogLines(), QStringList({ u"gammel Ω"_qs, "to", "tre", stamped }));

        StopLog();

        // The mark is written back, and every line, loaded or new, is encoded as the found file
        // was and followed by CRLF.
        EXPECT_EQ(logBytes(),
                  c.mark + encode(u"gammel Ω\r\nto\r\ntre\r\n"_qs + stamped + u"\r\n"_qs))
            << c.mark.toHex().constData();
    }
}

TEST_F(LogTest, TheLoadedLinesComeFirstWithEveryLineEndMadeCrLf)
{
    // "a\r\r\n\n\rb" traces as follows: a CR ends "a", then a CRLF, an LF and a CR each end an
    // empty line, and "b" gets its CRLF added. An empty file contributes no bytes.
    const struct
    {
        QByteArray found, written;
    } cases[] = {
        { "a\r\nb\r\n", "a\r\nb\r\n" },
        { "a\nb", "a\r\nb\r\n" },
        { "a\rb\r", "a\r\nb\r\n" },
        { "a\r\r\n\n\rb", "a\r\n\r\n\r\n\r\nb\r\n" },
        { "", "" },
        { "\xEF\xBB\xBFx\ny", "\xEF\xBB\xBFx\r\ny\r\n" },
        // Bytes that are not text in the page are kept as they are.
        { "ugyldig \xFF\x80\r\n", "ugyldig \xFF\x80\r\n" },
    };
    makeLogFolder();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.found.toHex().constData());
        StartLog();
        TempEnvironment::writeFile(LogFileName(), c.found);
        WriteLog(u"før"_qs);
        ASSERT_TRUE(LoadLogFile());
        WriteLog("etter");
        ASSERT_EQ(LogLines.size(), 2);
        const QStringList thisRun = LogLines;
        // The loaded lines equal what platform::decodeLines makes of the found bytes. Both of this
        // run's lines follow them, including the one written before the load.
        EXPECT_EQ(AllLogLines(), platform::decodeLines(c.found).lines + thisRun);

        StopLog();

        // With no page variable set, this run's lines come out as UTF-8, as "før" shows.
        EXPECT_EQ(logBytes(), c.written + (thisRun[0] + "\r\n" + thisRun[1] + "\r\n").toUtf8());
    }
}

TEST_F(LogTest, ALineEndSplitBetweenTheReadPiecesIsCopiedOnce)
{
    // Megabytes of nothing but line ends, after a prefix of each length parity, put a CR at the
    // end of a read piece whatever its even size.
    const struct
    {
        QByteArray lineEnd, written;
    } cases[] = { { "\r\n", "\r\n" }, { "\r", "\r\n" } };
    makeLogFolder();
    for (const auto &c : cases) {
        for (const QByteArray prefix : { "", "a" }) {
            SCOPED_TRACE((c.lineEnd.toHex() + " after " + prefix).constData());
            StartLog();
            // Here 2,500,000 line ends make 5,000,000 bytes of CRLF or 2,500,000 of CR. A CRLF
            // split across two pieces must give one line end, and each lone CR must give one CRLF.
            const int count = 2500000;
            TempEnvironment::writeFile(LogFileName(), prefix + c.lineEnd.repeated(count));
            ASSERT_TRUE(LoadLogFile());

            StopLog();

            // Using EXPECT_TRUE on == keeps a failure from printing megabytes of bytes.
            EXPECT_TRUE(logBytes() == prefix + c.written.repeated(count));
        }
    }
}

TEST_F(LogTest, ClearLogDropsTheLoadedLines)
{
    makeLogFolder();
    TempEnvironment::writeFile(LogFileName(), "gammel\r\n");
    ASSERT_TRUE(LoadLogFile());

    ClearLog();
    ASSERT_EQ(LogLines.size(), 1);
    // After ClearLog the loaded lines are gone, so AllLogLines holds just the cleared-log line.
    EXPECT_EQ(AllLogLines(), LogLines);
    StopLog();

    EXPECT_FALSE(logBytes().contains("gammel"));
    // With no page variable set, the Ø is written as the UTF-8 bytes C3 98.
    EXPECT_TRUE(logBytes().endsWith(" LOGGFIL T\xC3\x98MT (TextFile.ClearLog).\r\n"));
}

TEST_F(LogTest, LoadingAMissingFileLeavesTheLinesAlone)
{
    WriteLog("kept");
    // A missing file makes LoadLogFile return false and leaves this run's line in place.
    EXPECT_FALSE(LoadLogFile());
    EXPECT_EQ(LogLines.size(), 1);
}

TEST_F(LogTest, StopLogLeavesAReadOnlyLogFileUntouched)
{
    makeLogFolder();
    TempEnvironment::writeFile(LogFileName(), "old\r\n");
    ASSERT_TRUE(platform::setReadOnly(LogFileName(), true));
    WriteLog("new");

    StopLog();

    // StopLog neither writes the file nor lifts its read-only flag, and shows no message; it still
    // empties LogLines.
    EXPECT_EQ(logBytes(), "old\r\n");
    EXPECT_TRUE(platform::isReadOnly(LogFileName()));
    EXPECT_TRUE(LogLines.isEmpty());
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(LogTest, StopLogWithoutItsFolderStopsNormally)
{
    WriteLog("new");
    StopLog();
    // StopLog does not create the missing folder, so no file appears; LogLines is emptied as in
    // any stop.
    EXPECT_FALSE(QFileInfo::exists(LogFileName()));
    EXPECT_TRUE(LogLines.isEmpty());
}

TEST_F(LogTest, ALogFileThatCouldNotBeReadIsNotReplaced)
{
    // Write permission without read permission; root reads anything, so the log runs in a child
    // that has given up root. The folders let the child replace the file if it tried.
    makeLogFolder();
    TempEnvironment::writeFile(LogFileName(), "gammel\r\n");
    // Permissions 0x7777 set every read, write and execute flag of QFileDevice for owner, user,
    // group and others.
    for (const QString &folder : { env.path(), env.appData(), env.root(), logFolder() })
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
    // The file keeps only write flags, so the child may open it for writing but cannot read it.
    ASSERT_TRUE(QFile::setPermissions(LogFileName(),
                                      QFileDevice::WriteOwner | QFileDevice::WriteUser
                                          | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    const ChildResult child = runInChild([](int out) {
        ::dup2(out, STDERR_FILENO);
        if (!dropToNobody())
            return 10;
        WriteLog("ny");
        const bool loaded = LoadLogFile();
        StopLog();
        // Exit code 11 would mean LoadLogFile succeeded despite the missing read permission.
        return loaded ? 11 : 0;
    });
    ASSERT_EQ(child.exitCode, 0) << "10: could not drop root, 11: the file was read";
    const QByteArray &reported = child.output;

    // The refusal is reported once on standard error, with the log's name and the reason.
    EXPECT_EQ(reported,
              "Loggfilen ble ikke skrevet: " + LogFileName().toUtf8()
                  + " (kunne ikke leses ved oppstart)\n");
    // Read permission is given back so the parent can compare the old bytes.
    ASSERT_TRUE(QFile::setPermissions(LogFileName(), QFileDevice::ReadOwner));
    EXPECT_EQ(logBytes(), "gammel\r\n");
    // Only the log remains in its folder; no other file was left beside it.
    EXPECT_EQ(QDir(logFolder()).entryList(QDir::Files), QStringList({ "textfil_tests.log" }));
}

TEST_F(LogTest, TextFileReplacesTheOldContentWithAnsiLinesAndCrLf)
{
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    const QString name = env.workDir() + "/BACKUP.BAT";
    // 300,000 bytes of old content show that the rewrite removes all of it, not only the part its
    // new lines cover.
    TempEnvironment::writeFile(name, QByteArray(300000, 'x'));
    // Enough lines to pass through the write buffer several times.
    QByteArray expected;
    TextFileHandle handle;
    ASSERT_EQ(OpenRewrite(handle, name), 0);
    for (int i = 0; i < 20000; ++i) {
        const QString line = u"linje %1 æ Ω"_qs.arg(i);
        ASSERT_EQ(WriteTextLine(handle, line), 0);
        // In windows-1252, æ is the byte E6; Ω becomes whatever platform::toAnsi makes of it.
        expected += "linje " + QByteArray::number(i) + " \xE6 " + platform::toAnsi(u"Ω") + "\r\n";
    }
    EXPECT_EQ(CloseText(handle), 0);
    EXPECT_EQ(TempEnvironment::readFile(name), expected);
    EXPECT_FALSE(handle.isOpen());
    EXPECT_EQ(ErrorCount, 0);
    EXPECT_TRUE(ui.errors.isEmpty());
}

TEST_F(LogTest, FailedOpenIsCountedShownAndLeavesTheHandleClosed)
{
    const QString folder = env.workDir() + "/a-folder";
    QDir().mkpath(folder);
    const QString readOnly = env.workDir() + "/readonly.txt";
    TempEnvironment::writeFile(readOnly, "keep");
    ASSERT_TRUE(platform::setReadOnly(readOnly, true));
    // A name of 260 characters, one more than the text-file operations take.
    const QString prefix = env.workDir() + '/';
    const QString tooLong = prefix + QString(MaxFileNameLength + 1 - prefix.size(), u'n');

    const struct
    {
        QString name;
        int code;
    } cases[] = {
        { env.workDir() + "/missing/BACKUP.BAT", 3 },
        { folder, 5 },
        { readOnly, 5 },
        { tooLong, 206 },
    };
    for (const auto &c : cases) {
        ui.errors.clear();
        ErrorCount = 0;
        TextFileHandle handle;
        // Each failing open returns its case's code and shows exactly one message, built as
        // openFailure builds it.
        EXPECT_EQ(OpenRewrite(handle, c.name), c.code) << qPrintable(c.name);
        EXPECT_EQ(ui.errors, QStringList { openFailure(c.name, c.code) });
        EXPECT_FALSE(handle.isOpen());

        // Writes on the closed handle fail quietly; its close fails with a message.
        EXPECT_EQ(WriteTextLine(handle, "x"), ErrorNotOpen);
        EXPECT_EQ(ui.errors.size(), 1);
        EXPECT_EQ(CloseText(handle), ErrorNotOpen);
        EXPECT_EQ(ui.errors.last(), "Feil under lukking av fil");
        // The failed open, write and close together raise ErrorCount to 3, although only the open
        // and the close show a message.
        EXPECT_EQ(ErrorCount, 3);
    }
    EXPECT_EQ(TempEnvironment::readFile(readOnly), "keep");
    // The too-long name is refused without any file being made.
    EXPECT_FALSE(QFileInfo::exists(tooLong));
}

TEST_F(LogTest, AScratchFileIsMadeAnewInsteadOfWrittenThroughALink)
{
    const QString outside = env.path() + "/outside/";
    const QString name = env.workDir() + "/BACKUP.BAT";
    const QString victim = outside + "victim.txt";
    const QString absent = outside + "absent.txt";
    const QString readOnly = outside + "readonly.txt";
    const struct
    {
        const char *what;
        // Each case puts a symbolic link or a second hard link at the scratch name before the
        // open.
        std::function<bool()> place;
    } cases[] = {
        { "link to a file", [&] { return QFile::link(victim, name); } },
        { "link to a read-only file", [&] { return QFile::link(readOnly, name); } },
        { "link to nothing", [&] { return QFile::link(absent, name); } },
        { "second name of a file",
          [&] { return ::link(QFile::encodeName(victim), QFile::encodeName(name)) == 0; } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(outside).removeRecursively();
        TempEnvironment::writeFile(victim, "keep");
        TempEnvironment::writeFile(readOnly, "keep");
        ASSERT_TRUE(platform::setReadOnly(readOnly, true));
        QFile::remove(name);
        ASSERT_TRUE(c.place());

        TextFileHandle handle;
        // With FileKind::Scratch the open replaces whatever stands at the name with a new file.
        ASSERT_EQ(OpenRewrite(handle, name, FileKind::Scratch), 0);
        EXPECT_EQ(WriteTextLine(handle, "ny"), 0);
        EXPECT_EQ(CloseText(handle), 0);

        // The name now holds a plain file with the new line, and every link target keeps its
        // content. For the hard link, "keep" in the victim shows the shared file was not
        // truncated.
        EXPECT_FALSE(QFileInfo(name).isSymLink());
        EXPECT_EQ(TempEnvironment::readFile(name), "ny\r\n");
        EXPECT_EQ(TempEnvironment::readFile(victim), "keep");
        EXPECT_EQ(TempEnvironment::readFile(readOnly), "keep");
        EXPECT_FALSE(QFileInfo::exists(absent));
    }
    EXPECT_TRUE(ui.errors.isEmpty());
    EXPECT_EQ(ErrorCount, 0);
}

TEST_F(LogTest, TheLogIsClearedWhereTheUsersLinkLeads)
{
    makeLogFolder();
    const QString kept = env.path() + "/elsewhere.log";
    TempEnvironment::writeFile(kept, "gammel\r\n");
    ASSERT_TRUE(QFile::link(kept, LogFileName()));

    // Unlike a scratch file, the log is written through the link: the link stays, and its target
    // gets the cleared-log line.
    ClearLog();

    EXPECT_TRUE(QFileInfo(LogFileName()).isSymLink());
    EXPECT_TRUE(TempEnvironment::readFile(kept).endsWith(" LOGGFIL TØMT (TextFile.ClearLog).\r\n"));
}

TEST_F(LogTest, TheLongestNameTakenIs259Characters)
{
    const QString prefix = env.workDir() + '/';
    // The prefix plus padding makes a name of exactly MaxFileNameLength characters, which
    // OpenRewrite still accepts.
    const QString name = prefix + QString(MaxFileNameLength - prefix.size(), u'n');
    TextFileHandle handle;
    ASSERT_EQ(OpenRewrite(handle, name), 0);
    EXPECT_EQ(CloseText(handle), 0);
    EXPECT_TRUE(QFileInfo::exists(name));
}

TEST_F(LogTest, AWriteThatCannotReachTheDiskFailsTheClose)
{
    if (!QFileInfo::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TextFileHandle handle;
    ASSERT_EQ(OpenRewrite(handle, "/dev/full"), 0);
    EXPECT_EQ(WriteTextLine(handle, "line"), 0); // still in the buffer
    // The buffered line reaches /dev/full only when CloseText flushes it. The close then returns
    // platform::ErrorDiskFull, shows one message, counts one error and still closes the handle.
    EXPECT_EQ(CloseText(handle), platform::ErrorDiskFull);
    EXPECT_EQ(ui.errors, QStringList { "Feil under lukking av fil" });
    EXPECT_EQ(ErrorCount, 1);
    EXPECT_FALSE(handle.isOpen());
}
