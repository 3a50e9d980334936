#pragma once

// Reading a mirror back in time: its moments ("Nå", and each run that left a folder in the
// versions folder), the tree of files as it stood after each, and each file's versions.
//
// A run's folder holds what the run replaced or deleted, as it was before the run, and the list
// of files the run added (runfolder.h). So the tree after a run is the mirror of now with every
// later run undone, newest first: what a later run added taken out, what it kept put back. The
// earliest later run that kept a path holds its content as of the moment.
//
// A restore keeps what it replaced at the place in a run folder of its own, marked as such: a
// moment that holds only those files, to be restored back where they were.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace synk32 {

// Marks a run folder that a restore made; it holds the folder the restore wrote into.
inline const QString RestoreMarkName = QStringLiteral(".synk32-gjenopprettet");

struct Moment
{
    QString name; // "Nå", or the run folder's name
    QDateTime time; // the run's start; invalid for "Nå"
    QString folder; // the mirror for "Nå", else the run folder
    QString restoredInto; // for a restore's folder: the place its files were taken from
    bool isRestore() const { return !restoredInto.isEmpty(); }
    QString label() const; // "Nå", "15.12.2026 10.40.00", "... (2)", "... (før gjenoppretting)"
};

// One file or link as it stood at a moment.
struct MomentFile
{
    QString path; // relative to the mirror
    QString content; // the file that holds it now: in the mirror or in a run folder
    bool deleted = false; // in no later moment
};

// A content a path has had, and the moments it stood in: from `newest` to `oldest`, indexes into
// the moment list.
struct FileVersion
{
    QString content;
    int newest = 0;
    int oldest = 0;
    qint64 size = 0;
    QDateTime modified;
};

class MirrorHistory
{
public:
    // Reads the mirror folder and its versions; what cannot be used is named in problems().
    static MirrorHistory read(const QString &mirror);

    QString mirror() const { return m_mirror; }
    // Where the mirror's files came from: the source its mark names; empty without a mark.
    QString source() const { return m_source; }
    // "Nå" first, then the runs, newest first.
    const QList<Moment> &moments() const { return m_moments; }
    const QStringList &problems() const { return m_problems; }

    // The files and links as they stood after the moment's run, sorted by path.
    QList<MomentFile> tree(int moment) const;
    // Every content `path` has had, newest first.
    QList<FileVersion> versions(const QString &path) const;

private:
    struct Span
    {
        QString content;
        int newest = 0;
        int oldest = 0;
    };
    QString m_mirror;
    QString m_source;
    QList<Moment> m_moments;
    QStringList m_problems;
    QHash<QString, QList<Span>> m_spans; // by path; newest first
    QHash<int, QStringList> m_restored; // a restore's moment: the files it holds
};

} // namespace synk32
