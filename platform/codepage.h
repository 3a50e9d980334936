#pragma once

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QStringList>

// The system ANSI code page and the text decoding rules shared by the settings file and the log.
namespace platform {

// How a text file was found, and so how it is written back.
enum class TextEncoding { Ansi, Utf8Bom, Utf16LE, Utf16BE };

// The ANSI page: UTF-8, or the ICU page named by TAVROLIN_ANSI_CODEPAGE (e.g. windows-1252).
// Characters the page lacks become its replacement character.
QByteArray toAnsi(QStringView text);
QString fromAnsi(QByteArrayView bytes);
// What survives a trip through the ANSI page.
QString ansiRoundTrip(const QString &text);

// A byte order mark selects UTF-8, UTF-16LE or UTF-16BE; without one the text is ANSI.
TextEncoding detectEncoding(QByteArrayView bytes);
QByteArray byteOrderMark(TextEncoding encoding);
QByteArray encodeText(QStringView text, TextEncoding encoding); // no mark
// An encoder for writing a long text in pieces (no mark).
QStringEncoder encoderFor(TextEncoding encoding);
QString decodeText(QByteArrayView bytes, TextEncoding encoding); // bytes without the mark

struct DecodedLines
{
    QStringList lines;
    TextEncoding encoding = TextEncoding::Ansi;
};
// Splits at CR LF, LF or CR. A final line end does not add an empty line.
DecodedLines decodeLines(QByteArrayView bytes);
// Reads and decodes a whole file in pieces, so memory holds the lines and one piece at a time.
// Returns false when the file cannot be read.
bool readLinesFromFile(const QString &path, DecodedLines &out);

} // namespace platform
