/*
 * Tests the text helpers of the code page module: decodeLines and readLinesFromFile turn bytes
 * into lines and report the encoding they found. In the other direction, toAnsi, fromAnsi,
 * encodeText, and an encoderFor encoder with appendEncoded turn text into bytes of the legacy page
 * that TAVROLIN_ANSI_CODEPAGE names.
 */
#include "platform/codepage.h"
#include "tests/common/tempenv.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(CodePage, LinesSplitAtEveryLineEndAndKeepTheMark)
{
    // Each input mixes CR LF, lone LF and lone CR line ends. The UTF-8 case also ends in CR LF and
    // still gives four lines, so a final line end adds no empty line. The UTF-16 bytes are given
    // with an explicit length of 16 because they hold zero bytes that would otherwise end the
    // literal.
    const struct
    {
        QByteArray bytes;
        TextEncoding encoding;
    } cases[] = {
        { "a\r\nb\nc\rd", TextEncoding::Ansi },
        { "\xEF\xBB\xBF"
          "a\r\nb\nc\rd\r\n",
          TextEncoding::Utf8Bom },
        { QByteArray("\xFF\xFE", 2) + QByteArray("a\0\r\0\n\0b\0\n\0c\0\r\0d\0", 16),
          TextEncoding::Utf16LE },
        { QByteArray("\xFE\xFF", 2) + QByteArray("\0a\0\r\0\n\0b\0\n\0c\0\r\0d", 16),
          TextEncoding::Utf16BE },
    };
    for (const auto &c : cases) {
        const DecodedLines decoded = decodeLines(c.bytes);
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_EQ(decoded.lines, QStringList({ "a", "b", "c", "d" }))
            << c.bytes.toHex().constData();
    }
}

TEST(CodePage, FileReadInPiecesPairsCrLfAcrossPieces)
{
    TempEnvironment env;
    // A CR LF straddling the 1 MiB piece boundary must end one line, not two.
    QByteArray bytes(1 << 20, 'x');
    // The last byte of the first 1 MiB piece is CR, and its LF opens the next piece. If these were
    // read as two separate ends, the file would give three lines: the x bytes, an empty line and
    // "last".
    bytes[(1 << 20) - 1] = '\r';
    bytes += "\nlast\r\n";
    const QString path = env.path() + "/big.txt";
    TempEnvironment::writeFile(path, bytes);
    DecodedLines decoded;
    ASSERT_TRUE(readLinesFromFile(path, decoded));
    ASSERT_EQ(decoded.lines.size(), 2);
    // The first line holds the 1048575 x bytes that come before the CR.
    EXPECT_EQ(decoded.lines[0].size(), (1 << 20) - 1);
    EXPECT_EQ(decoded.lines[1], "last");
}

TEST(CodePage, LegacyPageWritesAQuestionMarkForWhatItLacks)
{
    const struct
    {
        const char *page;
        QString text;
        QByteArray bytes;
    } cases[] = {
        { "windows-1252", u"Ola Ω æøå €"_qs, "Ola ? \xE6\xF8\xE5 \x80" },
        { "windows-1252", u"a😀b"_qs, "a?b" },
        { "windows-1252", u"\x1A"_qs, "\x1A" },
        { "Shift_JIS", u"aæb"_qs, "a?b" },
        { "UTF-8", u"Ω😀"_qs, "\xCE\xA9\xF0\x9F\x98\x80" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", c.page);
        EXPECT_EQ(toAnsi(c.text), c.bytes);
        EXPECT_EQ(encodeText(c.text, TextEncoding::Ansi), c.bytes);

        // Written in pieces, a piece after one with a missing character is written as it is.
        QStringEncoder encoder = encoderFor(TextEncoding::Ansi);
        // This leaves room for the text twice plus the one separator character, so the three
        // appends below stay inside the buffer.
        QByteArray buffer(2 * encoder.requiredSpace(c.text.size()) + encoder.requiredSpace(1),
                          '\0');
        char *end = appendEncoded(encoder, buffer.data(), c.text);
        end = appendEncoded(encoder, end, u"|");
        end = appendEncoded(encoder, end, c.text);
        EXPECT_EQ(QByteArray(buffer.data(), end - buffer.data()), c.bytes + "|" + c.bytes);
    }
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    EXPECT_EQ(fromAnsi("\xE6\x80"), u"æ€"_qs);
    EXPECT_EQ(encodeText(u"Ω"_qs, TextEncoding::Windows1252), "?");
}
