// Writing the log at stop, beside cp of the same file; and the memory a start-up reload takes.
//   stoplog_bench [benchmark options]   StopLog of 1,000,000 lines, the reload and stop of the
//                                       file it wrote, then cp of that file
//   stoplog_bench --reload              reload the log written before and stop again; prints
//                                       the peak memory beside the file's size
//   stoplog_bench --stop-and-exit       StopLog of 1,000,000 lines, then the program's end;
//                                       prints the monotonic clock (ns) before and after StopLog,
//                                       and whoever started it takes the time it ended
// APPDATA must point at a scratch folder: the log goes to APPDATA/Tavrolin/log/.
#include "platform/datetime.h"
#include "shared/textfil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int LineCount = 1000000;

// Lines of 100 bytes with their CR LF, so the file is about 100 MB.
QStringList makeLines()
{
    QStringList lines;
    lines.reserve(LineCount);
    const QString stamp = platform::nowStamp();
    for (int i = 0; i < LineCount; ++i) {
        QString line
            = stamp + QStringLiteral(" Kopierer fil nummer %1 til sikkerhetskopien ").arg(i);
        line += QString(98 - line.size(), u'.');
        lines.append(line);
    }
    return lines;
}

void BM_StopLog(benchmark::State &state)
{
    for (auto _ : state) {
        // StopLog also releases the lines, so each round gets its own.
        state.PauseTiming();
        textfil::LogLines = makeLines();
        state.ResumeTiming();
        textfil::StopLog();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(textfil::LogFileName()).size());
}

// The start-up reload of the log written before, and the stop that copies it back.
void BM_ReloadAndStopLog(benchmark::State &state)
{
    for (auto _ : state) {
        if (!textfil::LoadLogFile())
            state.SkipWithError("no log to reload");
        textfil::StopLog();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(textfil::LogFileName()).size());
}

// cp alone leaves the copy in the page cache; StopLog also syncs the new file to the disk before
// it replaces the old one, so cp followed by `sync --data` on the copy is the peer of equal
// safety.
void copyWithCp(benchmark::State &state, bool syncToDisk)
{
    const QString copy = textfil::LogFileName() + QStringLiteral(".copy");
    for (auto _ : state) {
        if (QProcess::execute(QStringLiteral("cp"), { textfil::LogFileName(), copy }) != 0
            || (syncToDisk
                && QProcess::execute(QStringLiteral("sync"), { QStringLiteral("--data"), copy })
                    != 0))
            state.SkipWithError("cp or sync failed");
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(copy).size());
    QFile::remove(copy);
}

void BM_CopyWithCp(benchmark::State &state)
{
    copyWithCp(state, false);
}

void BM_CopyWithCpAndSync(benchmark::State &state)
{
    copyWithCp(state, true);
}

long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int reload()
{
    textfil::LogEnabled = true;
    const qint64 size = QFileInfo(textfil::LogFileName()).size();
    const long before = peakKiB();
    if (!textfil::LoadLogFile()) {
        std::fprintf(stderr, "no log to reload: %s\n", qUtf8Printable(textfil::LogFileName()));
        return 1;
    }
    textfil::WriteLog(QStringLiteral("Avslutter."));
    textfil::StopLog();
    const double fileMiB = size / 1048576.0;
    const double peakMiB = peakKiB() / 1024.0;
    const double ratio = peakMiB / fileMiB;
    std::printf("reload+stop of a %.1f MiB log: peak memory %.1f MiB (%.1f MiB before the "
                "reload), %.2f x the file size (goal <= 3) %s\n",
                fileMiB, peakMiB, before / 1024.0, ratio, ratio <= 3 ? "met" : "MISSED");
    return 0;
}

long long monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int stopAndExit()
{
    textfil::LogLines = makeLines();
    const long long start = monotonicNs();
    textfil::StopLog();
    std::printf("%lld %lld\n", start, monotonicNs());
    return 0;
}

} // namespace

BENCHMARK(BM_StopLog)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReloadAndStopLog)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyWithCpAndSync)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    textfil::StartLog();
    QDir().mkpath(QFileInfo(textfil::LogFileName()).absolutePath());
    if (argc > 1 && std::strcmp(argv[1], "--reload") == 0)
        return reload();
    if (argc > 1 && std::strcmp(argv[1], "--stop-and-exit") == 0)
        return stopAndExit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
