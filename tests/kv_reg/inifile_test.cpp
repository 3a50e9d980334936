/*
 * Tests IniDocument, which parses bytes into sections of entries, finds values, changes them and
 * writes them back as text or encoded bytes. Parsing trims names and values, drops comments, blank
 * lines and anything before the first section, and writes every line with CRLF and a blank line
 * after each section. Lookups compare names upper-cased by the locale and take the last matching
 * section and entry; setValue changes that same entry or appends. parse reports bytes it refuses
 * with a result code and keeps no sections from them.
 */
#include "shared/kv_reg/inifile.h"

#include "tests/kv_reg/printing.h"

#include <gtest/gtest.h>

using kv_reg::IniDocument;
using platform::TextEncoding;

namespace {

// On a failed parse the EXPECT records the failure and the document is still returned, so the test
// goes on.
IniDocument parsed(const QByteArray &bytes)
{
    IniDocument doc;
    EXPECT_EQ(doc.parse(bytes), IniDocument::Parsed);
    return doc;
}

// Turns a null from find into "<missing>", so a missing entry can be told apart from one with an
// empty value.
QString valueOf(const IniDocument &doc, const QString &section, const QString &name)
{
    const QString *value = doc.find(section, name);
    return value ? *value : QStringLiteral("<missing>");
}

} // namespace

TEST(IniDocument, ReadingRulesTrimAndDropWhatIsNotAnEntry)
{
    const IniDocument doc = parsed("; leading comment\r\n"
                                   "before=first section\r\n"
                                   "  [ Standard ]  \r\n"
                                   "\t key  =  some value = more \x01\n"
                                   "\r\n"
                                   "   ; indented comment\r"
                                   "stray line\n"
                                   "=no name\n"
                                   "[Tom]\n"
                                   "empty=\n");
    // The text has CRLF line ends whatever the input used (CRLF, LF or a lone CR). Comments, blank
    // lines and the line before the first section are gone. Lines without a usable entry, such as
    // "stray line" and "=no name", stay in the text.
    EXPECT_EQ(doc.text(),
              "[Standard]\r\n"
              "key=some value = more\r\n"
              "stray line\r\n"
              "=no name\r\n"
              "\r\n"
              "[Tom]\r\n"
              "empty=\r\n"
              "\r\n");
    // The value runs from the first '=' to the end of the line, so later '=' signs belong to it.
    // It is trimmed at both ends.
    EXPECT_EQ(valueOf(doc, "STANDARD", "KEY"), "some value = more");
    EXPECT_EQ(valueOf(doc, "standard", "stray line"), "<missing>");
    // An empty value is found as "", not as missing.
    EXPECT_EQ(valueOf(doc, "tom", "empty"), "");
    EXPECT_EQ(valueOf(doc, "nowhere", "empty"), "<missing>");
    EXPECT_EQ(valueOf(doc, "standard", "before"), "<missing>");
}

TEST(IniDocument, LastOccurrenceOfSectionAndEntryIsReadAndChanged)
{
    // Two sections whose names match once upper-cased.
    IniDocument doc = parsed("[BACKUP]\r\nonly_first=1\r\ntwice=a\r\n"
                             "[Backup]\r\ntwice=b\r\nTwice=c\r\nlater=x\r\n");
    // The second [Backup] shadows the first, so an entry only in the first is not found.
    EXPECT_EQ(valueOf(doc, "backup", "only_first"), "<missing>");
    EXPECT_EQ(valueOf(doc, "backup", "TWICE"), "c");

    // Replaces the last matching entry, "Twice=c". The entry is written with the name as passed,
    // and the section header keeps its own spelling.
    doc.setValue("BACKUP", "twice", "d");
    // A new entry goes to the end of the last matching section.
    doc.setValue("BACKUP", "new", "e");
    EXPECT_EQ(doc.text(),
              "[BACKUP]\r\nonly_first=1\r\ntwice=a\r\n\r\n"
              "[Backup]\r\ntwice=b\r\ntwice=d\r\nlater=x\r\nnew=e\r\n\r\n");
}

TEST(IniDocument, NamesCompareUpperCasedByTheLocale)
{
    IniDocument doc = parsed("[Blåbær]\r\nSmørbrød=ja\r\n");
    EXPECT_EQ(valueOf(doc, "BLÅBÆR", "SMØRBRØD"), "ja");
    doc.setValue("blåbær", "smørBRØD", "nei");
    // The entry takes the spelling given to setValue; the section header is left as it was.
    EXPECT_EQ(doc.text(), "[Blåbær]\r\nsmørBRØD=nei\r\n\r\n");
}

TEST(IniDocument, WritesAppendMissingSectionsAndCannotAddLines)
{
    IniDocument doc;
    doc.setValue("FOLDERS", "etc_folder", "/x/");
    // Each CR and each LF in a section name, entry name or value becomes a blank, so "\r\n" turns
    // into two blanks. A write can therefore never start a new line or section.
    doc.setValue("EVIL\r\n[STANDARD", "key\nLogToFile", "1\r\n[INI_SELF]\rx=y");
    EXPECT_EQ(doc.text(),
              "[FOLDERS]\r\netc_folder=/x/\r\n\r\n"
              "[EVIL  [STANDARD]\r\nkey LogToFile=1  [INI_SELF] x=y\r\n\r\n");
    // The replaced form is also the one found again.
    EXPECT_EQ(valueOf(doc, "evil\n [standard", "KEY\rLOGTOFILE"), "1  [INI_SELF] x=y");

    // Read back, the file has only the two sections written, and no entry reached STANDARD.
    const IniDocument reread = parsed(doc.serialize());
    EXPECT_EQ(reread.sections().size(), 2);
    EXPECT_EQ(valueOf(reread, "STANDARD", "LogToFile"), "<missing>");
}

TEST(IniDocument, BytesThatAreNotUsableTextAreRefused)
{
    using R = IniDocument::ParseResult;
    // 600 control bytes after a short valid start, so most of the text is control characters.
    QByteArray controls(600, '\x01');
    controls.prepend("[A]\r\nx=");
    const struct
    {
        const char *what;
        QByteArray bytes;
        R result;
    } cases[] = {
        { "ANSI page UTF-8, valid", "[A]\r\nx=bl\xC3\xA5\r\n", R::Parsed },
        { "no mark, not UTF-8: windows-1252", "[A]\r\nx=bl\xE5\x81\r\n", R::Parsed },
        { "UTF-8 mark, invalid sequence", "\xEF\xBB\xBF[A]\r\nx=\xC3(\r\n", R::BadEncoding },
        { "UTF-16LE, odd byte count", QByteArray("\xFF\xFE[\0A\0]\0!", 9), R::BadEncoding },
        { "UTF-16BE, lone surrogate kept as it stands", QByteArray("\xFE\xFF\0[\0A\0]\xD8\x00", 10),
          R::Parsed },
        { "UTF-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\r\nx=1\r\n", R::Parsed },
        { "empty file", "", R::Parsed },
        { "a NUL in a text", QByteArray("[A]\r\nx=1\0\r\n", 11), R::NotText },
        { "mostly control characters", controls, R::NotText },
    };
    for (const auto &c : cases) {
        IniDocument doc;
        EXPECT_EQ(doc.parse(c.bytes), c.result) << c.what;
        // A refused parse leaves no sections behind.
        if (c.result != IniDocument::Parsed) {
            EXPECT_TRUE(doc.sections().isEmpty()) << c.what;
        }
    }
}

// For each encoding, the serialized bytes start with that encoding's mark. Reading them back gives
// the same encoding and the same bytes.
TEST(IniDocument, SerializedTextReadsBackTheSame)
{
    for (const TextEncoding encoding :
         { TextEncoding::Ansi, TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE,
           TextEncoding::Windows1252 }) {
        IniDocument doc;
        // Set before the writes; serialize encodes with it.
        doc.encoding = encoding;
        doc.setValue("STANDARD", "Navn", "Blåbær");
        doc.setValue("FOLDERS", "data\\vexmoor_folder", "/a/b/");
        const QByteArray bytes = doc.serialize();
        EXPECT_TRUE(bytes.startsWith(platform::byteOrderMark(encoding)));
        const IniDocument reread = parsed(bytes);
        EXPECT_EQ(reread.encoding, encoding);
        EXPECT_EQ(reread.serialize(), bytes);
        EXPECT_EQ(valueOf(reread, "standard", "navn"), "Blåbær");
    }
}
