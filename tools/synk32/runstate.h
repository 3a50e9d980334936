#pragma once

#include "mirror/mirror.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace synk32 {

// Where a run stands, as its window shows it. The order is the order of a run.
enum class Stage { Waiting, Counting, Copying, Deleting, Finished };

Stage stageOf(Phase phase);

// One run of the tool as its window shows it: the folders, the progress so far and, once
// finished, the result.
struct RunState
{
    QString source;
    QString target;
    QString started; // the run's place in start order, as the run lock orders it (startKey)
    Stage stage = Stage::Counting;
    Progress progress;

    // Set when finished.
    ExitCode code = Success;
    Result result = Result::Copied; // what the window's heading says
    QString summary; // "OK: ...", "ADVARSEL: ..." or "FEIL: ..."
    QStringList problems; // plain words: what could not be read or written, and why
    QString logFile; // where the result line was written
    QString versionsFolder; // where the run kept what it deleted or overwrote; empty for nothing

    // A server the run asks whether to trust, with its keys' fingerprints; empty while the run
    // asks nothing.
    QString trustHost;
    QStringList trustFingerprints;

    bool cancelled() const { return result == Result::Cancelled; }

    QJsonObject toJson() const;
    static RunState fromJson(const QJsonObject &json);
};

// How far the run has come, in thousandths. The further of files gone through and bytes copied:
// a fresh copy moves by bytes (also within one large file), an update of a few files by files.
// A run that was cancelled or failed stays where it stopped.
int progressPermille(const RunState &state);

// One line of plain words for what the run is doing or how it ended.
QString statusText(const RunState &state);

// "1,5 MB" and alike in the user's locale.
QString sizeText(qint64 bytes);

} // namespace synk32
