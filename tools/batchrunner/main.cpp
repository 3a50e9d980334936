// batchrunner FILE [PARAMETERS]
//
// Works through a batch file (BACKUP.BAT) as the command processor would: line by line, each
// command waited for before the next. A drive line does nothing where there are no drives,
// CD changes the working folder, "%%" reads as "%". A line that cannot run is reported and the
// next line still runs. Exit code: 0 when every line ran and succeeded, 1 when any failed,
// 2 when the file cannot be read.

#include "platform/codepage.h"
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

namespace {

void report(qsizetype lineNumber, const QString &text)
{
    std::fprintf(stderr, "batchrunner: linje %lld: %s\n", static_cast<long long>(lineNumber),
                 text.toLocal8Bit().constData());
}

// "C:" on Windows; the first two characters of a path here ("/h") or of a share ("\\").
bool isDriveLine(const QString &line)
{
    return line.size() == 2 && (line[1] == u':' || line[0] == u'/' || line[0] == u'\\');
}

// Runs one line; returns whether it succeeded.
bool runLine(qsizetype lineNumber, const QString &line)
{
    static const QRegularExpression cd(QStringLiteral("^cd(?:\\s+(.*)|(\".*))?$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch cdMatch = cd.match(line);
    if (cdMatch.hasMatch()) {
        // Like the command processor, CD takes the rest of the line and drops its quotes.
        QString folder = cdMatch.captured(1) + cdMatch.captured(2);
        folder = folder.remove(u'"').trimmed();
        if (folder.isEmpty() || QDir::setCurrent(folder))
            return true;
        report(lineNumber, QStringLiteral("finner ikke mappen \"%1\"").arg(folder));
        return false;
    }

    QStringList args = platform::splitWindowsArguments(line);
    if (args.isEmpty())
        return true;
    const QString program = args.takeFirst();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    if (!process.waitForStarted(-1)) {
        report(lineNumber,
               QStringLiteral("kan ikke starte \"%1\": %2").arg(program, process.errorString()));
        return false;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        report(lineNumber, QStringLiteral("\"%1\" stoppet uventet").arg(program));
        return false;
    }
    if (process.exitCode() != 0) {
        report(lineNumber,
               QStringLiteral("\"%1\" avsluttet med kode %2").arg(program).arg(process.exitCode()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The shell start hands on a file's parameters too; this runner has no use for them.
    if (args.size() < 2) {
        std::fprintf(stderr, "bruk: batchrunner FIL\n");
        return 2;
    }
    platform::DecodedLines file;
    if (!platform::readLinesFromFile(args[1], file)) {
        std::fprintf(stderr, "batchrunner: kan ikke lese %s\n", args[1].toLocal8Bit().constData());
        return 2;
    }

    bool allSucceeded = true;
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        const QString line
            = QString(file.lines[i]).replace(QStringLiteral("%%"), QStringLiteral("%")).trimmed();
        if (line.isEmpty() || isDriveLine(line))
            continue;
        if (!runLine(i + 1, line))
            allSucceeded = false;
    }
    return allSucceeded ? 0 : 1;
}
