#pragma once

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QStringList>

// The system ANSI code page and the text decoding rules shared by the settings file and the log.
namespace platform {

// How a text file was found, and so how it is written back. Windows1252 is a file without a mark
// whose bytes are not text in the ANSI page: one copied from a Windows machine.
enum class TextEncoding { Ansi, Utf8Bom, Utf16LE, Utf16BE, Windows1252 };

// The ANSI page: UTF-8, or the ICU page named by TAVROLIN_ANSI_CODEPAGE (e.g. windows-1252).
// Characters a page lacks are written as "?", as Windows writes them.
QByteArray toAnsi(QStringView text);
QString fromAnsi(QByteArrayView bytes);
// What survives a trip through the ANSI page.
QString ansiRoundTrip(const QString &text);

// A byte order mark selects UTF-8, UTF-16LE or UTF-16BE; without one the text is ANSI.
TextEncoding detectEncoding(QByteArrayView bytes);
QByteArray byteOrderMark(TextEncoding encoding);
QByteArray encodeText(QStringView text, TextEncoding encoding); // no mark
// An encoder for writing a long text in pieces (no mark), with appendEncoded.
QStringEncoder encoderFor(TextEncoding encoding);
// encoder.appendToBuffer with "?" for the characters the encoder's page lacks. `out` needs
// encoder.requiredSpace(text.size()) bytes.
char *appendEncoded(QStringEncoder &encoder, char *out, QStringView text);
// Whether the encoding writes every ASCII character as its own byte, keeping no state between
// pieces, so that ASCII text may be copied past the encoder.
bool writesAsciiAsIs(TextEncoding encoding);
QString decodeText(QByteArrayView bytes, TextEncoding encoding); // bytes without the mark
// Whether the bytes (without the mark) decode to a text that encodes back to the same bytes.
bool decodesExactly(QByteArrayView bytes, TextEncoding encoding);
// Splits at CR LF, LF or CR. A final line end does not add an empty line.
QStringList splitLines(QStringView text);

struct DecodedLines
{
    QStringList lines;
    TextEncoding encoding = TextEncoding::Ansi;
};
// A whole file's lines, decoded as its mark selects (see splitLines).
DecodedLines decodeLines(QByteArrayView bytes);
// Reads and decodes a whole file in pieces, so memory holds the lines and one piece at a time.
// Returns false when the file cannot be read.
bool readLinesFromFile(const QString &path, DecodedLines &out);

} // namespace platform
