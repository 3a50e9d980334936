#include "platform/codepage.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace platform {

static QByteArray ansiPageName()
{
    const QByteArray name = qgetenv("TAVROLIN_ANSI_CODEPAGE");
    return name.isEmpty() ? QByteArrayLiteral("UTF-8") : name;
}

static QStringEncoder ansiEncoder()
{
    QStringEncoder encoder(ansiPageName().constData());
    return encoder.isValid() ? std::move(encoder) : QStringEncoder(QStringConverter::Utf8);
}

static QStringDecoder ansiDecoder()
{
    QStringDecoder decoder(ansiPageName().constData());
    return decoder.isValid() ? std::move(decoder) : QStringDecoder(QStringConverter::Utf8);
}

QByteArray toAnsi(QStringView text)
{
    return ansiEncoder().encode(text);
}

QString fromAnsi(QByteArrayView bytes)
{
    return ansiDecoder().decode(bytes);
}

QString ansiRoundTrip(const QString &text)
{
    return fromAnsi(toAnsi(text));
}

TextEncoding detectEncoding(QByteArrayView bytes)
{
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
        break;
    }
    return {};
}

static QStringConverter::Encoding unicodeEncoding(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf16LE:
        return QStringConverter::Utf16LE;
    case TextEncoding::Utf16BE:
        return QStringConverter::Utf16BE;
    default:
        return QStringConverter::Utf8;
    }
}

QStringEncoder encoderFor(TextEncoding encoding)
{
    if (encoding == TextEncoding::Ansi)
        return ansiEncoder();
    return QStringEncoder(unicodeEncoding(encoding));
}

static QStringDecoder decoderFor(TextEncoding encoding)
{
    if (encoding == TextEncoding::Ansi)
        return ansiDecoder();
    return QStringDecoder(unicodeEncoding(encoding));
}

QByteArray encodeText(QStringView text, TextEncoding encoding)
{
    return encoderFor(encoding).encode(text);
}

QString decodeText(QByteArrayView bytes, TextEncoding encoding)
{
    return decoderFor(encoding).decode(bytes);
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

    void feed(QStringView text)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (m_pendingCR) {
                m_pendingCR = false;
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
                    m_partial = QString();
                }
                m_pendingCR = c == u'\r';
                start = i + 1;
            }
        }
        m_partial.append(text.mid(start));
    }

    void finish()
    {
        if (!m_partial.isEmpty())
            m_lines.append(std::move(m_partial));
        m_partial = QString();
    }

private:
    QStringList &m_lines;
    QString m_partial;
    bool m_pendingCR = false;
};

} // namespace

DecodedLines decodeLines(QByteArrayView bytes)
{
    DecodedLines out;
    out.encoding = detectEncoding(bytes);
    LineSplitter splitter(out.lines);
    splitter.feed(
        QString(decodeText(bytes.sliced(byteOrderMark(out.encoding).size()), out.encoding)));
    splitter.finish();
    return out;
}

bool readLinesFromFile(const QString &path, DecodedLines &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = DecodedLines();
    constexpr qint64 pieceSize = 1 << 20;
    QByteArray piece = file.read(pieceSize);
    if (file.error() != QFileDevice::NoError)
        return false;
    out.encoding = detectEncoding(piece);
    piece.remove(0, byteOrderMark(out.encoding).size());
    QStringDecoder decoder = decoderFor(out.encoding);
    LineSplitter splitter(out.lines);
    while (!piece.isEmpty()) {
        splitter.feed(QString(decoder.decode(piece)));
        piece = file.read(pieceSize);
        if (file.error() != QFileDevice::NoError)
            return false;
    }
    splitter.feed(QString(decoder.decode(QByteArrayView())));
    splitter.finish();
    return true;
}

} // namespace platform
