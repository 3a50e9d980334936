#pragma once

#include <QByteArray>
#include <QByteArrayView>

// One reply of an FTP server: its code and the text of its last line after the code.
struct FtpReply
{
    int code = 0;
    QByteArray text;

    int kind() const { return code / 100; }
};

// Reads the replies of an FTP server out of the bytes of the control connection, fed in pieces
// of any size. A line ends in LF, with or without a CR before it. A reply is a line that begins
// with three digits and a blank (or nothing more), or a multi-line reply: three digits and "-",
// up to a line that begins with the same digits and a blank (or nothing more).
//
// A server may send anything, so what one reply may hold is bounded; a reply over a bound, or a
// first line without its code, is a failure that stays, as the stream is out of step from there.
class FtpReplyReader
{
public:
    static constexpr qsizetype MaxLineLength = 8 * 1024; // without the line end
    static constexpr int MaxLines = 1000;
    static constexpr qsizetype MaxReplyBytes = 64 * 1024; // the lines without their ends

    enum Status { Incomplete, Complete, LineTooLong, ReplyTooLong, Malformed };

    void feed(QByteArrayView bytes) { m_buffer.append(bytes); }
    // Takes the next whole reply; Incomplete until more bytes are fed.
    Status next(FtpReply &reply);
    // Bytes fed that no returned reply has taken yet.
    bool hasPending() const { return m_start < m_buffer.size() || !m_code.isEmpty(); }

private:
    Status fail(Status status) { return m_failure = status; }

    QByteArray m_buffer;
    qsizetype m_start = 0; // the first byte not yet taken
    qsizetype m_scanned = 0; // bytes from m_start known to hold no LF
    Status m_failure = Incomplete;
    // The multi-line reply being read: its code (empty when none), lines and bytes so far.
    QByteArray m_code;
    int m_lines = 0;
    qsizetype m_bytes = 0;
    int m_firstCode = 0;
};
