#include "platform/codepage.h"
#include "tests/common/tempenv.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(CodePage, LinesSplitAtEveryLineEndAndKeepTheMark)
{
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
    bytes[(1 << 20) - 1] = '\r';
    bytes += "\nlast\r\n";
    const QString path = env.path() + "/big.txt";
    TempEnvironment::writeFile(path, bytes);
    DecodedLines decoded;
    ASSERT_TRUE(readLinesFromFile(path, decoded));
    ASSERT_EQ(decoded.lines.size(), 2);
    EXPECT_EQ(decoded.lines[0].size(), (1 << 20) - 1);
    EXPECT_EQ(decoded.lines[1], "last");
}

TEST(CodePage, LegacyPageReplacesWhatItLacks)
{
    ScopedEnv page("TAVROLIN_ANSI_CODEPAGE", "windows-1252");
    EXPECT_EQ(toAnsi(u"æøå"), QByteArray("\xE6\xF8\xE5"));
    const QByteArray omega = toAnsi(u"Ω");
    ASSERT_EQ(omega.size(), 1);
    EXPECT_NE(omega, QByteArray("\xCE\xA9"));
    EXPECT_EQ(fromAnsi("\xE6"), QStringLiteral("æ"));
}
