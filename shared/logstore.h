#pragma once

#include "platform/codepage.h"

#include <QString>
#include <QStringList>

#include <future>
#include <memory>

namespace textfil {

// The log file on the disk: the lines found there at start-up and the stop's write-back of them
// with the lines of the run. Decoding a large log into lines costs far more than copying its
// bytes, so a loaded file stays open, its bytes unread, until the write-back copies or adds to it.
class LogStore
{
public:
    LogStore();
    ~LogStore();
    LogStore(const LogStore &) = delete;
    LogStore &operator=(const LogStore &) = delete;

    // Takes the file at `path` as the loaded one; the encoding its byte order mark gives is the
    // one the write-back uses. False when it cannot be read: a file that exists there is then
    // not replaced.
    bool load(const QString &path);
    // The loaded file's lines, decoded; none when no file is loaded or it cannot be read.
    QStringList loadedLines();
    // Writes the loaded lines and then `lines` to `path`, each ending in CR LF, and syncs them to
    // the disk; a failure is reported on standard error. The loaded file is let go; its encoding
    // stays for the next write-back.
    void writeBack(const QString &path, QStringList lines);
    // Lets the loaded file go and returns to the ANSI page.
    void clear();

private:
    struct Loaded;

    void dropLoaded();
    bool appendLines(const QString &path, QStringList &lines);
    void rewrite(const QString &path, QStringList &lines);
    // Letting go of a million lines takes about as long as the sync: on a thread of its own, it
    // overlaps with the sync. The future waits for it when it goes.
    static std::future<void> letGo(QStringList lines);

    // The encoding the log file was found in; the write-back writes it the same way.
    platform::TextEncoding m_encoding = platform::TextEncoding::Ansi;
    // Set while a file is loaded.
    std::unique_ptr<Loaded> m_loaded;
    // The log file existed at load but could not be read: replacing it would lose it.
    bool m_keepFile = false;
};

} // namespace textfil
