#pragma once

#include "platform/codepage.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The settings file held in memory: its sections in file order, each with its entry lines.
namespace kv_reg {

class IniDocument
{
public:
    struct Entry
    {
        QString name; // text before the first "=", or the whole line when it has none
        QString value; // text after the first "="
        QString key; // name upper-cased for lookups; empty for a line without "="
        bool hasValue = false;
    };
    struct Section
    {
        QString name;
        QString key;
        QList<Entry> entries;
    };

    enum ParseResult {
        Parsed,
        BadEncoding, // not valid text in the encoding its mark selects
        NotText, // a NUL, or mostly control characters: some other kind of file
    };
    // Reads a whole file. Without a mark the text is in the ANSI page, or else in windows-1252
    // (a file from a Windows machine). Any result but Parsed leaves the document empty: written
    // back, such a file would lose what could not be decoded, or all it held.
    ParseResult parse(QByteArrayView bytes);
    // The file's text: one line per header and entry and an empty line after each section,
    // every line ending in CR LF.
    QString text() const;
    // The bytes of the file: the mark of `encoding` and the text in it.
    QByteArray serialize() const;

    // The value of the entry, or nullptr when the section or the entry is missing. Names are
    // compared upper-cased by the locale; of several sections or entries of one name the last
    // one counts.
    const QString *find(const QString &section, const QString &name) const;
    // Replaces the entry where it stands, or appends it to its section, or appends the section.
    // CR and LF in the section, the name and the value become blanks, so no write can add a
    // line to the file.
    void setValue(const QString &section, const QString &name, const QString &value);

    const QList<Section> &sections() const { return m_sections; }
    void clear();

    platform::TextEncoding encoding = platform::TextEncoding::Ansi;

private:
    QList<Section> m_sections;
};

// The integer form of a value: leading blanks, an optional sign, then decimal digits, or
// hexadecimal digits (at most 32 bits, taken as the bit pattern) after "$", "x", "X", "0x" or
// "0X". Returns false for any other form and for a decimal outside the 32-bit range.
bool parseIniInteger(QStringView text, qint32 &out);

} // namespace kv_reg
