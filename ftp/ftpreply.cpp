/*
 * Cuts the bytes that feed collects into FTP replies, line by line, keeping the first line's code
 * and the last line's text. The read position, the scan progress and any open multi-line reply
 * carry over between calls, so a reply may arrive split into pieces of any size.
 */
#include "ftp/ftpreply.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

FtpReplyReader::Status FtpReplyReader::next(FtpReply &reply)
{
    // A stored failure is returned again on every later call.
    if (m_failure != Incomplete)
        return m_failure;
    for (;;) {
        // Starting past m_scanned means no byte is searched for LF twice across calls.
        const qsizetype lf = m_buffer.indexOf('\n', m_start + m_scanned);
        if (lf < 0) {
            // A CR at the end may yet be half of the line end.
            m_scanned = m_buffer.size() - m_start;
            // A trailing CR is not counted, so 8192 bytes plus a CR still wait for their LF.
            const qsizetype length = m_scanned - (m_buffer.endsWith('\r') ? 1 : 0);
            if (length > MaxLineLength)
                return fail(LineTooLong);
            m_buffer.remove(0, m_start);
            m_start = 0;
            return Incomplete;
        }
        QByteArrayView line(m_buffer.constData() + m_start, lf - m_start);
        m_start = lf + 1;
        m_scanned = 0;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxLineLength)
            return fail(LineTooLong);

        bool last = true;
        if (m_code.isEmpty()) {
            if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])
                || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                return fail(Malformed);
            m_firstCode = line.first(3).toInt();
            if (line.size() > 3 && line[3] == '-') {
                m_code = line.first(3).toByteArray();
                m_lines = 1;
                m_bytes = line.size();
                last = false;
            }
        } else {
            m_bytes += line.size();
            if (++m_lines > MaxLines || m_bytes > MaxReplyBytes)
                return fail(ReplyTooLong);
            // Lines in between are not checked: after "226-x", the line "226 y" ends the reply,
            // but "2261" does not.
            last = line.startsWith(m_code) && (line.size() == 3 || line[3] == ' ');
        }
        if (last) {
            m_code.clear();
            reply.code = m_firstCode;
            // For "220-Hi" followed by "220 Ready", the reply has code 220 and text "Ready".
            reply.text = line.size() > 4 ? line.sliced(4).toByteArray() : QByteArray();
            return Complete;
        }
    }
}
