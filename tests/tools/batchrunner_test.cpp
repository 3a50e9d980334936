/*
 * Runs the batchrunner tool as a child process on batch files built in a TempEnvironment, then
 * checks its exit code, the files the batch commands wrote, and its output. The tests expect exit
 * code 0 when every line ran, 1 when some lines failed but the rest still ran, and 2 when the file
 * cannot be read.
 */
#include "tests/common/tempenv.h"
#include "tests/tools/toolrun.h"

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

// Passes the batch file as the only argument. The environment defaults to the system one, so a
// test that needs an extra variable passes its own copy.
ToolResult batchrunner(const QString &file,
                       const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return runTool(toolPath(QStringLiteral("batchrunner")), { file }, env);
}

} // namespace

// A file as the backup run writes it: per job the drive line, the CD line and the command line.
TEST(BatchRunner, RunsTheToolForEveryJobOfABackupFile)
{
    TempEnvironment env;
    const QString bin = QStringLiteral(TAVROLIN_BIN_DIR "/");
    // The '%' in src2 must be written as "%%" in the batch file (see the job loop). The copy finds
    // "100% data" only if batchrunner turns "%%" back into '%'.
    const QString src1 = env.path() + "/Mine dokumenter/", src2 = env.path() + "/100% data/";
    const QString dst = env.path() + "/backup/";
    TempEnvironment::writeFile(src1 + "brev.txt", "brev");
    TempEnvironment::writeFile(src2 + "sub/tall.txt", "tall");

    QByteArray bat;
    for (const QString &job :
         { "\"" + src1 + "\" \"" + dst + "Mine dokumenter\" -R -O -C -M",
           "\"" + src2.toUtf8().replace("%", "%%") + "\" \"" + dst + "data\" -R -O -C -M" }) {
        // The first two characters of the tool folder stand where the backup file has its drive
        // line. The next test expects such two-character lines to do nothing.
        bat += bin.left(2).toUtf8() + "\r\n";
        bat += "CD \"" + bin.toUtf8() + "\"\r\n";
        bat += "\"" + bin.toUtf8() + "synk32.exe\" " + job.toUtf8() + "\r\n";
    }
    const QString file = env.root() + "tmp/BACKUP.BAT";
    TempEnvironment::writeFile(file, bat);

    // No environment is passed, so the system one is used.
    const ToolResult r = batchrunner(file);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(TempEnvironment::readFile(dst + "Mine dokumenter/brev.txt"), "brev");
    EXPECT_EQ(TempEnvironment::readFile(dst + "data/sub/tall.txt"), "tall");
    // The jobs ran one after the other: the first job's summary comes first.
    EXPECT_EQ(r.out.count("OK:"), 2) << r.out.toStdString();
    EXPECT_LT(r.out.indexOf("Mine dokumenter"), r.out.indexOf("100% data"));
}

// Drive lines, CD in its forms, "%%", line ends of every kind, the ANSI page, and lines that
// fail without stopping the rest.
TEST(BatchRunner, WorksThroughEveryLineAndReportsTheOnesThatFail)
{
    TempEnvironment env;
    const QString work = env.workDir();
    const QString first = work + "/Mine bilder æøå", second = work + "/to";
    QDir().mkpath(first);
    QDir().mkpath(second);
    const QString text = QStringLiteral("C:\r\n"
                                        "\\\\\r\n"
                                        "/h\r\n"
                                        "\r\n"
                                        "cd \"%1\"\r\n"
                                        "sh -c \"pwd > where1.txt\"\n"
                                        "CD \"%2/finnes ikke\"\r"
                                        "/finnes/ikke/program arg\r\n"
                                        "sh -c \"printf '%%s' 50%% > prosent.txt\"\r\n"
                                        "   Cd %3\r\n"
                                        "sh -c \"pwd > where2.txt; exit 3\"\r\n"
                                        "\"sh\" -c \"echo siste > siste.txt\"")
                             .arg(first, work, second);
    // Windows-1252 stores æøå as single bytes. The setting at runEnv tells the tool which page to
    // decode with, and the pwd written into where1.txt proves the folder name came through.
    QStringEncoder cp1252("windows-1252");
    const QByteArray bytes = cp1252.encode(text);
    ASSERT_FALSE(cp1252.hasError());
    const QString file = env.path() + "/jobb.bat";
    TempEnvironment::writeFile(file, bytes);

    QProcessEnvironment runEnv = QProcessEnvironment::systemEnvironment();
    runEnv.insert("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    const ToolResult r = batchrunner(file, runEnv);

    // Failed lines do not stop the run; they only turn the exit code from 0 into 1.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(TempEnvironment::readFile(first + "/where1.txt"), (first + "\n").toUtf8());
    // The failed CD left the folder as it was.
    EXPECT_EQ(TempEnvironment::readFile(first + "/prosent.txt"), "50%");
    EXPECT_EQ(TempEnvironment::readFile(second + "/where2.txt"), (second + "\n").toUtf8());
    EXPECT_EQ(TempEnvironment::readFile(second + "/siste.txt"), "siste\n");
    // Three lines failed, each reported with its number; the drive lines did nothing.
    const QStringList reported = r.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(reported.size(), 3) << r.err.toStdString();
    EXPECT_TRUE(reported[0].contains("linje 7") && reported[0].contains("finnes ikke"))
        << reported[0].toStdString();
    EXPECT_TRUE(reported[1].contains("linje 8") && reported[1].contains("/finnes/ikke/program"))
        << reported[1].toStdString();
    EXPECT_TRUE(reported[2].contains("linje 11") && reported[2].contains("kode 3"))
        << reported[2].toStdString();
}

TEST(BatchRunner, UnreadableFileFails)
{
    TempEnvironment env;
    // A file that cannot be read gives 2, which is kept apart from the 1 for failed lines.
    EXPECT_EQ(batchrunner(env.path() + "/finnes-ikke.bat").exitCode, 2);
}
