#pragma once

// Reading a mirror back in time: its moments ("Nå", and each run that left a folder or a list in
// the versions folder), the files and folders as they stood after each, and each file's versions.
//
// A run's folder holds what the run replaced or deleted, as it was before the run, and the list
// of files the run added (runfolder.h). So a folder after a run is that folder in the mirror of
// now with every later run undone, newest first: what a later run added taken out, what it kept
// put back. The earliest later run that kept a path holds its content as of the moment.
//
// Folders are read when they are asked for, each once: opening a mirror reads only its versions
// folder's top, and a folder of a moment reads that folder in the mirror and in the later runs.
//
// A restore keeps what it replaced at the place in a run folder of its own, marked as such: a
// moment that holds only those files, to be restored back where they were.

#include "mirror/folderlister.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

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

// One file, link or folder as it stood at a moment.
struct MomentFile
{
    QString path; // relative to the mirror
    QString content; // a file's content now: in the mirror or in a run folder
    bool deleted = false; // a file in no later moment
    bool isFolder = false;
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
    // Reads the mirror's moments; what cannot be used is named in problems(), also later, as
    // folders are read.
    static MirrorHistory read(const QString &mirror,
                              std::shared_ptr<const FolderLister> lister = localLister());

    QString mirror() const { return m_mirror; }
    // Where the mirror's files came from: the source its mark names; empty without a mark.
    QString source() const { return m_source; }
    // "Nå" first, then the runs, newest first.
    const QList<Moment> &moments() const { return m_moments; }
    const QStringList &problems() const { return m_problems; }
    // What the mirror's folders are read through: the facts of a file shown come from it.
    const FolderLister &lister() const { return *m_lister; }

    // The files and subfolders of `folder` (relative; empty for the top) as they stood after the
    // moment's run, sorted by name. A subfolder is there when it then held a file.
    QList<MomentFile> folder(int moment, const QString &folder) const;
    // The files and links at or below `paths` (relative; everything without any) as they stood
    // after the moment's run, sorted by path.
    QList<MomentFile> tree(int moment, const QStringList &paths = {}) const;
    // The whole tree of the moment in the same order, a run of one folder's files at a time: a
    // large tree need not be held whole.
    void tree(int moment, const std::function<void(const QList<MomentFile> &)> &each) const;
    // Every content `path` has had, newest first.
    QList<FileVersion> versions(const QString &path) const;
    // The facts of each file's content, in their order: a folder's files are looked at together.
    QList<std::optional<ListedEntry>> facts(const QList<MomentFile> &files) const;

private:
    struct Listed // a folder of one moment's folder (the mirror's for "Nå"): name, is a folder
    {
        bool exists = false;
        QHash<QString, bool> entries;
    };
    struct Present // a file of a folder at a moment
    {
        int root = 0; // the moment whose folder holds its content
        int born = -1; // the undone run that brought it back where no later moment held it
    };
    struct AtMoment
    {
        QHash<QString, Present> files;
        QSet<QString> folders; // may hold no file at the moment
        int undone = 0; // runs undone
    };

    QString rootOf(int moment) const { return m_moments[moment].folder; }
    Listed listed(int moment, const QString &folder) const;
    bool isSkipped(int moment, const QString &folder, const QString &name) const;
    QHash<QString, QSet<QString>> added(int run) const; // by folder: the names the run added
    AtMoment at(int moment, const QString &folder) const;
    bool holdsFile(int moment, const QString &folder) const;
    void walk(int moment, const QString &folder,
              const std::function<void(const QList<MomentFile> &)> &each) const;
    MomentFile fileOf(const QString &folder, const QString &name, const AtMoment &state) const;

    std::shared_ptr<const FolderLister> m_lister = localLister();
    QString m_mirror;
    QString m_source;
    QStringList m_skipped; // what in the mirror is no part of the copy
    QList<Moment> m_moments;
    // Filled as folders are read; a copy carries what was read and goes on by itself.
    mutable QStringList m_problems;
    mutable QHash<QPair<int, QString>, Listed> m_listed;
    mutable QHash<int, QHash<QString, QSet<QString>>> m_added;
};

} // namespace synk32
