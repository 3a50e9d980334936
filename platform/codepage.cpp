/*
 * Converts text between QString and bytes in the ANSI page or in a Unicode form marked by a byte
 * order mark, and splits decoded text into lines. pageName turns each TextEncoding into the codec
 * name that every encoder and decoder here is built from. Encoding tries the whole text in one
 * pass and only after an error encodes it again through withSubstitutes, which puts "?" for each
 * character the page cannot write. Reading feeds decoded pieces to LineSplitter, which keeps a
 * trailing CR and an unfinished line between pieces, so finish() must follow the last feed().
 */
#include "platform/codepage.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

#include <memory>

namespace platform {

// The page's name as QStringEncoder and QStringDecoder take it.
static QByteArray pageName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Ansi:
        break;
    case TextEncoding::Utf8Bom:
        return QByteArrayLiteral("UTF-8");
    case TextEncoding::Utf16LE:
        return QByteArrayLiteral("UTF-16LE");
    case TextEncoding::Utf16BE:
        return QByteArrayLiteral("UTF-16BE");
    case TextEncoding::Windows1252:
        return QByteArrayLiteral("windows-1252");
    }
    // Ansi falls through to here. An unset, empty or unknown page name gives UTF-8.
    const QByteArray name = qgetenv("TAVROLIN_ANSI_CODEPAGE");
    return !name.isEmpty() && QStringEncoder(name.constData()).isValid() ? name
                                                                         : QByteArray("UTF-8");
}

// The text with "?" for every character (a surrogate pair is one) that the page lacks.
static QString withSubstitutes(const QByteArray &page, QStringView text)
{
    // Remembers, for each code point, whether the page lacks it, so each distinct character is
    // test-encoded only once however often it repeats.
    QHash<char32_t, bool> lacking;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate followed by a low one is one character, so U+1F600 in a page without it
        // becomes a single "?", not two. A lone surrogate is tested as one unit.
        const qsizetype units
            = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                               : 1;
        const QStringView character = text.sliced(i, units);
        const char32_t code
            = units == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
        auto known = lacking.constFind(code);
        if (known == lacking.cend()) {
            // A fresh encoder for each test, because an encoder's error stays set once raised and
            // would mark every later character as lacking.
            QStringEncoder single(page.constData());
            // The conversion runs when its result is taken.
            const QByteArray bytes = single.encode(character);
            known = lacking.insert(code, single.hasError());
        }
        if (*known)
            out += u'?';
        else
            out += character;
        i += units;
    }
    return out;
}

static QByteArray encodeWithSubstitutes(const QByteArray &page, QStringView text)
{
    // The usual case costs one pass. After an error this encoder cannot be reused, so the retry
    // builds a new one.
    QStringEncoder encoder(page.constData());
    QByteArray bytes = encoder.encode(text);
    if (!encoder.hasError())
        return bytes;
    return QStringEncoder(page.constData()).encode(withSubstitutes(page, text));
}

QByteArray toAnsi(QStringView text)
{
    return encodeWithSubstitutes(pageName(TextEncoding::Ansi), text);
}

QString fromAnsi(QByteArrayView bytes)
{
    return decodeText(bytes, TextEncoding::Ansi);
}

QString ansiRoundTrip(const QString &text)
{
    return fromAnsi(toAnsi(text));
}

TextEncoding detectEncoding(QByteArrayView bytes)
{
    // Only these three marks are recognised; without a mark the text is Ansi, and Windows1252 is
    // never returned here.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return TextEncoding::Utf8Bom;
    if (bytes.startsWith("\xFF\xFE"))
        return TextEncoding::Utf16LE;
    if (bytes.startsWith("\xFE\xFF"))
        return TextEncoding::Utf16BE;
    return TextEncoding::Ansi;
}

QByteArray byteOrderMark(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    case TextEncoding::Utf16LE:
        return QByteArrayLiteral("\xFF\xFE");
    case TextEncoding::Utf16BE:
        return QByteArrayLiteral("\xFE\xFF");
    case TextEncoding::Ansi:
    case TextEncoding::Windows1252:
        break;
    }
    // Ansi and Windows1252 have no mark, so callers that slice the mark off remove zero bytes.
    return {};
}

QStringEncoder encoderFor(TextEncoding encoding)
{
    return QStringEncoder(pageName(encoding).constData());
}

char *appendEncoded(QStringEncoder &encoder, char *out, QStringView text)
{
    // The retry writes from the same `out`, overwriting whatever the failed attempt put there, and
    // returns the end of the new bytes.
    char *const end = encoder.appendToBuffer(out, text);
    if (!encoder.hasError())
        return end;
    // The error would stay set for every later piece, and Qt has no call that clears it; nor
    // may an ICU encoder be moved (it then reports no more errors). So a fresh one is built in
    // its place.
    const QByteArray page = encoder.name();
    std::destroy_at(&encoder);
    std::construct_at(&encoder, page.constData());
    return encoder.appendToBuffer(out, withSubstitutes(page, text));
}

bool writesAsciiAsIs(TextEncoding encoding)
{
    const QByteArray page = pageName(encoding);
    // Compares the resolved page name, so Ansi counts only when its page resolves to exactly one
    // of these two names; UTF-16 never does.
    return page == "UTF-8" || page == "windows-1252";
}

QByteArray encodeText(QStringView text, TextEncoding encoding)
{
    return encodeWithSubstitutes(pageName(encoding), text);
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding)
{
    return QStringDecoder(pageName(encoding).constData()).decode(bytes);
}

bool decodesExactly(QByteArrayView bytes, TextEncoding encoding)
{
    const QByteArray page = pageName(encoding);
    QStringEncoder encoder(page.constData());
    // Undecodable bytes come back as replacement characters, which do not encode back to the
    // original: a lone 0xFF in UTF-8 decodes to U+FFFD, whose three bytes differ from the one
    // byte, so the result is false.
    const QByteArray back = encoder.encode(QStringDecoder(page.constData()).decode(bytes));
    return !encoder.hasError() && back == bytes;
}

namespace {

// Splits decoded text into lines across pieces: a CR at the end of one piece may pair with an
// LF at the start of the next.
class LineSplitter
{
public:
    explicit LineSplitter(QStringList &lines)
        : m_lines(lines)
    { }

    // Pieces "ab\r" and "\ncd" give the lines "ab" and "cd": the CR ends "ab" and is remembered,
    // the LF at the start of the next piece is skipped, and "cd" waits in m_partial until
    // finish().
    void feed(QStringView text)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (m_pendingCR) {
                m_pendingCR = false;
                // Only an LF right after a CR is swallowed; "\r\r" still ends two lines, the
                // second one empty.
                if (c == u'\n') {
                    start = i + 1;
                    continue;
                }
            }
            if (c == u'\r' || c == u'\n') {
                // A line wholly inside this piece is allocated at its exact size: a reloaded log
                // holds a million of them.
                if (m_partial.isEmpty()) {
                    m_lines.append(text.sliced(start, i - start).toString());
                } else {
                    m_partial.append(text.sliced(start, i - start));
                    m_lines.append(std::move(m_partial));
                    // Resets the moved-from string to a known empty state before it collects the
                    // next line.
                    m_partial = QString();
                }
                m_pendingCR = c == u'\r';
                start = i + 1;
            }
        }
        // Whatever follows the last line end waits for the next piece; it is empty when the piece
        // ends in CR or LF, which is why a final line end adds no empty line.
        m_partial.append(text.mid(start));
    }

    void finish()
    {
        if (!m_partial.isEmpty())
            m_lines.append(std::move(m_partial));
        // Leaves the splitter empty, ready for new text.
        m_partial = QString();
    }

private:
    QStringList &m_lines;
    QString m_partial;
    bool m_pendingCR = false;
};

} // namespace

QStringList splitLines(QStringView text)
{
    QStringList lines;
    LineSplitter splitter(lines);
    splitter.feed(text);
    splitter.finish();
    return lines;
}

DecodedLines decodeLines(QByteArrayView bytes)
{
    DecodedLines out;
    out.encoding = detectEncoding(bytes);
    out.lines
        = splitLines(decodeText(bytes.sliced(byteOrderMark(out.encoding).size()), out.encoding));
    return out;
}

bool readLinesFromFile(const QString &path, DecodedLines &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Cleared only after the file opened, so a file that cannot be opened leaves `out` untouched;
    // a read error later leaves the lines read so far.
    out = DecodedLines();
    constexpr qint64 pieceSize = 1 << 20;
    QByteArray piece = file.read(pieceSize);
    if (file.error() != QFileDevice::NoError)
        return false;
    // The mark is looked for only in the first piece (at most 1 MiB). An empty file gives Ansi and
    // no lines, and still returns true.
    out.encoding = detectEncoding(piece);
    piece.remove(0, byteOrderMark(out.encoding).size());
    QStringDecoder decoder(pageName(out.encoding).constData());
    LineSplitter splitter(out.lines);
    while (!piece.isEmpty()) {
        // The decoder keeps state, so a multi-byte character split between two pieces is completed
        // with the next piece.
        splitter.feed(QString(decoder.decode(piece)));
        piece = file.read(pieceSize);
        if (file.error() != QFileDevice::NoError)
            return false;
    }
    // A last decode with no bytes before the splitter closes its final line.
    splitter.feed(QString(decoder.decode(QByteArrayView())));
    splitter.finish();
    return true;
}

} // namespace platform
