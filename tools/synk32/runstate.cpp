/*
 * Turns a run's state into what its window shows, and carries it to and from JSON. toJson writes a
 * RunState as a flat object, with its enums as numbers. fromJson reads that object back, clamping
 * the numbers into their enums' range and reading missing fields as empty or zero.
 * progressPermille and statusText each read one RunState and give the bar's value and the status
 * line, and sizeText formats byte counts for that line.
 */
#include "tools/synk32/runstate.h"

#include "platform/norwegian.h"

#include <QJsonArray>

#include <algorithm>

namespace synk32 {

namespace {

// Drops everything up to and including the first ": ", so "FEIL: målmappen mangler" gives
// "målmappen mangler". A summary without ": " comes back whole.
QString withoutPrefix(const QString &summary)
{
    const qsizetype colon = summary.indexOf(QStringLiteral(": "));
    return colon < 0 ? summary : summary.mid(colon + 2);
}

} // namespace

Stage stageOf(Phase phase)
{
    // Deleting leaves the switch instead of returning inside it, so every path ends in a return,
    // also for a Phase value outside its enumerators.
    switch (phase) {
    case Phase::Counting:
        return Stage::Counting;
    case Phase::Copying:
        return Stage::Copying;
    case Phase::Deleting:
        break;
    }
    return Stage::Deleting;
}

QJsonObject RunState::toJson() const
{
    // Stage, code and result are stored as numbers, so the order of their enumerators is part of
    // the stored form.
    return QJsonObject {
        { QStringLiteral("source"), source },
        { QStringLiteral("target"), target },
        { QStringLiteral("started"), started },
        { QStringLiteral("stage"), int(stage) },
        { QStringLiteral("filesCopied"), progress.filesCopied },
        { QStringLiteral("bytesCopied"), progress.bytesCopied },
        { QStringLiteral("entriesChecked"), progress.entriesChecked },
        { QStringLiteral("entriesTotal"), progress.entriesTotal },
        { QStringLiteral("bytesPercent"), progress.bytesPercent },
        { QStringLiteral("deleted"), progress.deleted },
        { QStringLiteral("code"), int(code) },
        { QStringLiteral("result"), int(result) },
        { QStringLiteral("summary"), summary },
        { QStringLiteral("problems"), QJsonArray::fromStringList(problems) },
        { QStringLiteral("logFile"), logFile },
        { QStringLiteral("versionsFolder"), versionsFolder },
        { QStringLiteral("trustHost"), trustHost },
        { QStringLiteral("trustFingerprints"), QJsonArray::fromStringList(trustFingerprints) },
    };
}

RunState RunState::fromJson(const QJsonObject &json)
{
    RunState state;
    state.source = json.value(QStringLiteral("source")).toString();
    state.target = json.value(QStringLiteral("target")).toString();
    state.started = json.value(QStringLiteral("started")).toString();
    // A number outside the enum becomes its nearest end: 9 reads as Finished and -1 as Waiting. A
    // missing field reads as 0, which is Waiting, not the struct's default of Counting.
    state.stage = Stage(std::clamp(json.value(QStringLiteral("stage")).toInt(), int(Stage::Waiting),
                                   int(Stage::Finished)));
    state.progress.filesCopied = json.value(QStringLiteral("filesCopied")).toInteger();
    state.progress.bytesCopied = json.value(QStringLiteral("bytesCopied")).toInteger();
    state.progress.entriesChecked = json.value(QStringLiteral("entriesChecked")).toInteger();
    state.progress.entriesTotal = json.value(QStringLiteral("entriesTotal")).toInteger();
    state.progress.bytesPercent = json.value(QStringLiteral("bytesPercent")).toInt();
    state.progress.deleted = json.value(QStringLiteral("deleted")).toInteger();
    // The clamp also keeps code within Success to Failure, the range statusText uses as an index.
    state.code = ExitCode(
        std::clamp(json.value(QStringLiteral("code")).toInt(), int(Success), int(Failure)));
    state.result = Result(std::clamp(json.value(QStringLiteral("result")).toInt(),
                                     int(Result::Copied), int(Result::Failed)));
    state.summary = json.value(QStringLiteral("summary")).toString();
    // An entry that is not text comes in as an empty string, so the list keeps its length.
    for (const QJsonValue &problem : json.value(QStringLiteral("problems")).toArray())
        state.problems << problem.toString();
    state.logFile = json.value(QStringLiteral("logFile")).toString();
    state.versionsFolder = json.value(QStringLiteral("versionsFolder")).toString();
    state.trustHost = json.value(QStringLiteral("trustHost")).toString();
    for (const QJsonValue &print : json.value(QStringLiteral("trustFingerprints")).toArray())
        state.trustFingerprints << print.toString();
    return state;
}

int progressPermille(const RunState &state)
{
    // Only a run that ended well jumps to a full bar; a failed or cancelled one keeps the value
    // its counts give.
    const bool ranToTheEnd
        = state.stage == Stage::Finished && state.code != Failure && !state.cancelled();
    // Deleting comes after copying, so the bar is already full for it.
    if (ranToTheEnd || state.stage == Stage::Deleting)
        return 1000;
    // With no total yet, entries give 0 instead of dividing by zero. For example, 250 of 1000
    // entries gives 250 and bytesPercent 40 gives 400, so the bar shows 400. The clamp caps a
    // count beyond its total, or a percent over 100, at 1000.
    const int byEntries = state.progress.entriesTotal > 0
        ? int(state.progress.entriesChecked * 1000 / state.progress.entriesTotal)
        : 0;
    return std::clamp(std::max(byEntries, state.progress.bytesPercent * 10), 0, 1000);
}

QString sizeText(qint64 bytes)
{
    // Uses SI units with one decimal: 1 500 000 bytes gives "1,5 MB".
    return platform::norwegian().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString statusText(const RunState &state)
{
    const QLocale locale = platform::norwegian();
    switch (state.stage) {
    case Stage::Waiting:
        return QStringLiteral("Venter til en annen kopiering er ferdig");
    case Stage::Counting:
        return QStringLiteral("Teller filer og mapper …");
    case Stage::Copying:
        return QStringLiteral(
                   "Kopierer: %1 filer (%2) kopiert, %3 av %4 filer og mapper gått gjennom")
            .arg(locale.toString(state.progress.filesCopied), sizeText(state.progress.bytesCopied),
                 locale.toString(state.progress.entriesChecked),
                 locale.toString(state.progress.entriesTotal));
    case Stage::Deleting:
        return QStringLiteral("Sletter det kilden ikke lenger har: %1 slettet")
            .arg(locale.toString(state.progress.deleted));
    case Stage::Finished:
        break;
    }
    // Indexed by the exit code, so the three words follow the codes' order from Success to
    // Failure. A failed run with the summary "FEIL: målmappen mangler" shows "Feil: målmappen
    // mangler".
    static const QString words[]
        = { QStringLiteral("Ferdig: "), QStringLiteral("Advarsel: "), QStringLiteral("Feil: ") };
    return words[state.code] + withoutPrefix(state.summary);
}

} // namespace synk32
