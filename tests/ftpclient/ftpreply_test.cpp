/*
 * Tests that a reader of FTP replies turns a byte stream into "code|text" outcomes or a named
 * failure, and gets the same result whether the stream arrives whole or one byte at a time. drain
 * pulls replies until the reader wants more bytes or fails. readWhole feeds everything once.
 * readByteByByte feeds single bytes and drains after each one. The table test checks line endings,
 * multi-line replies, malformed lines and the line, line-count and byte limits. The second test
 * checks what hasPending reports once replies have been taken.
 */
#include "ftp/ftpreply.h"

#include <QList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Outcomes = std::vector<std::string>;

// Takes replies until more bytes are needed or the reader fails; a failure must stay.
void drain(FtpReplyReader &reader, Outcomes &outcomes)
{
    // Indexed by the failure status's own value; the empty slots are never reached, because
    // Incomplete returns and Complete continues before the lookup. None of these names holds '|',
    // which readByteByByte relies on.
    static const char *const failures[]
        = { "", "", "line too long", "reply too long", "malformed" };
    for (;;) {
        FtpReply reply;
        const FtpReplyReader::Status status = reader.next(reply);
        if (status == FtpReplyReader::Incomplete)
            return;
        if (status == FtpReplyReader::Complete) {
            outcomes.push_back(std::to_string(reply.code) + "|" + reply.text.toStdString());
            continue;
        }
        outcomes.push_back(failures[status]);
        // A failed reader must keep returning the same failure, so no later reply can be taken
        // from it.
        EXPECT_EQ(reader.next(reply), status);
        return;
    }
}

Outcomes readWhole(const QByteArray &stream)
{
    FtpReplyReader reader;
    Outcomes outcomes;
    reader.feed(stream);
    drain(reader, outcomes);
    return outcomes;
}

Outcomes readByteByByte(const QByteArray &stream)
{
    FtpReplyReader reader;
    Outcomes outcomes;
    for (const char byte : stream) {
        reader.feed(QByteArrayView(&byte, 1));
        drain(reader, outcomes);
        // Every reply outcome holds '|', so an outcome without one is a failure name. Feeding
        // stops there, because the reader will not recover.
        if (!outcomes.empty() && outcomes.back().find('|') == std::string::npos)
            break;
    }
    return outcomes;
}

QByteArray line(qsizetype length, const QByteArray &start = {})
{
    // Pads `start` with 'a' to exactly `length` bytes. For example, line(Max, "220 ") is the code,
    // the blank and Max - 4 letters, so Max counts the bytes before the line ending.
    return start + QByteArray(length - start.size(), 'a');
}

TEST(FtpReplyReader, FormsBoundsAndFailuresWholeOrByteByByte)
{
    constexpr qsizetype Max = FtpReplyReader::MaxLineLength;
    // A multi-line reply "100-", lines of 'x' of these lengths, "100 end".
    const auto multiLine = [](const QList<qsizetype> &lengths) {
        QByteArray reply = "100-\r\n";
        for (const qsizetype length : lengths)
            reply += QByteArray(length, 'x') + "\r\n";
        return reply + "100 end\r\n";
    };
    // "most lines" has Lines - 2 middle lines plus the opening and closing lines, making Lines in
    // all. "one line too many" makes Lines + 1.
    constexpr int Lines = FtpReplyReader::MaxLines;
    // 8 KiB lines with the first and the last line filling the rest of 64 KiB.
    const QList<qsizetype> fullest { Max, Max, Max, Max, Max, Max, Max, Max - 4 - 7 };
    QList<qsizetype> overfull = fullest;
    ++overfull.back();
    struct Case
    {
        const char *name;
        QByteArray stream;
        Outcomes outcomes;
    };
    // A bare LF also ends a line, and a lone '\r' stays in the text. A multi-line reply yields
    // only its code and the text of its closing line; lines that merely look like codes (" 230 c",
    // "2301 d", "231 e") stay inside it. Bytes after a failure are never read. A line of Max bytes
    // is still waited on while only its '\r' has come, but one byte more fails before any line
    // ending.
    const std::vector<Case> cases {
        { "single lines",
          "220 Velkommen\r\n331\n200 a\rb\r\n",
          { "220|Velkommen", "331|", "200|a\rb" } },
        { "unfinished", "220 ok\r\n226 fer", { "220|ok" } },
        { "multi-line",
          "230-a\r\n230-b\r\n 230 c\r\n2301 d\r\n231 e\r\n230 slutt\r\n211-x\n211\n",
          { "230|slutt", "211|" } },
        { "malformed", "220 ok\r\n22 kort\r\n220 ok\r\n", { "220|ok", "malformed" } },
        { "letters in the code", "2x0 ok\r\n", { "malformed" } },
        { "no blank after the code", "220ok\r\n", { "malformed" } },
        { "empty line", "\r\n", { "malformed" } },
        { "longest line",
          line(Max, "220 ") + "\r\n" + line(Max, "221 ") + "\n",
          { "220|" + line(Max - 4).toStdString(), "221|" + line(Max - 4).toStdString() } },
        { "line one too long", line(Max + 1, "220 ") + "\r\n", { "line too long" } },
        { "longest line still arriving", line(Max, "220 ") + "\r", {} },
        { "line too long before its end", line(Max + 1, "220 "), { "line too long" } },
        { "most lines", multiLine(QList<qsizetype>(Lines - 2, 1)), { "100|end" } },
        { "one line too many", multiLine(QList<qsizetype>(Lines - 1, 1)), { "reply too long" } },
        { "most bytes", multiLine(fullest), { "100|end" } },
        { "one byte too many", multiLine(overfull), { "reply too long" } },
    };
    // Each case must give the same outcomes both ways, so a split at any byte boundary cannot
    // change the result.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readWhole(c.stream), c.outcomes);
        EXPECT_EQ(readByteByByte(c.stream), c.outcomes);
    }
}

// What the client looks at while it waits for a data connection: a reply already read counts.
TEST(FtpReplyReader, PendingBytesAfterAReply)
{
    FtpReplyReader reader;
    FtpReply reply;
    reader.feed("150 go\r\n226 ferdig\r\n");
    ASSERT_EQ(reader.next(reply), FtpReplyReader::Complete);
    // The second reply is still buffered after the first is taken.
    EXPECT_TRUE(reader.hasPending());
    ASSERT_EQ(reader.next(reply), FtpReplyReader::Complete);
    EXPECT_EQ(reply.code, 226);
    EXPECT_FALSE(reader.hasPending());
    reader.feed("211-a\r\n");
    EXPECT_EQ(reader.next(reply), FtpReplyReader::Incomplete);
    // Part of an unfinished multi-line reply also counts as pending.
    EXPECT_TRUE(reader.hasPending());
}

} // namespace
