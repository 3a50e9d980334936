/*
 * Reads and writes INI text while keeping its encoding and byte order mark, so a file written back
 * is encoded as it was read. parse refuses bytes that would not decode exactly and text that looks
 * binary, and then builds sections and entries in file order. find and setValue match section and
 * entry names through the system locale's upper case and search from the end, so the later of two
 * duplicates wins. text and serialize write the sections back with CRLF line ends; comments and
 * blank lines are not kept, so a rewritten file loses them. parseIniInteger reads signed decimal
 * or hexadecimal values into 32 bits.
 */
#include "shared/kv_reg/inifile.h"

#include <QLocale>

namespace kv_reg {

namespace {

// Blanks and control characters, as the file's lines are trimmed of both.
QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every code unit up to 0x20 is trimmed: space, tab, CR, LF and the other control characters.
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.sliced(begin, end - begin);
}

QString singleLine(const QString &text)
{
    // A name or value holding CR or LF would start a new line when written back, so "a\nb" becomes
    // "a b".
    QString out = text;
    out.replace(u'\r', u' ');
    out.replace(u'\n', u' ');
    return out;
}

// Random bytes read as windows-1252 decode without an error; what they are not is text.
bool isText(QStringView text)
{
    qsizetype controls = 0;
    for (const QChar c : text) {
        if (c.unicode() == 0)
            return false;
        if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\r' && c != u'\n')
            ++controls;
    }
    // Up to half the characters may be control characters: 10 characters with 5 controls pass,
    // with 6 they fail; a NUL fails at once.
    return controls * 2 <= text.size();
}

} // namespace

IniDocument::ParseResult IniDocument::parse(QByteArrayView bytes)
{
    using platform::TextEncoding;
    // Cleared first, so a refused parse leaves an empty document with Ansi encoding.
    clear();
    TextEncoding found = platform::detectEncoding(bytes);
    const QByteArray mark = platform::byteOrderMark(found);
    QByteArrayView body = bytes.sliced(mark.size());
    // The decoder drops a second mark right after the first.
    if (!mark.isEmpty() && body.startsWith(mark))
        body = body.sliced(mark.size());
    // Ansi bytes that do not decode exactly are tried once more as windows-1252.
    if (found == TextEncoding::Ansi && !platform::decodesExactly(body, found))
        found = TextEncoding::Windows1252;
    // What does not decode exactly would be damaged by writing it back.
    if (!platform::decodesExactly(body, found))
        return BadEncoding;
    const QString text = platform::decodeText(body, found);
    if (!isText(text))
        return NotText;

    // The encoding is set only once the checks have passed, and serialize writes with it.
    encoding = found;
    const QLocale locale = QLocale::system();
    for (const QString &raw : platform::splitLines(text)) {
        const QStringView line = trimmed(raw);
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            Section section;
            section.name = trimmed(line.sliced(1, line.size() - 2)).toString();
            section.key = locale.toUpper(section.name);
            m_sections.append(std::move(section));
            continue;
        }
        // Lines before the first section header are dropped.
        if (m_sections.isEmpty())
            continue;
        Entry entry;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            // A line without '=' keeps its whole text as the name and has no key, so it is written
            // back but find and setValue never match it.
            entry.name = line.toString();
        } else {
            // The line is split at the first '=': " Port = a=b " gives name "Port", value "a=b"
            // and key "PORT".
            entry.name = trimmed(line.first(eq)).toString();
            entry.value = trimmed(line.sliced(eq + 1)).toString();
            entry.key = locale.toUpper(entry.name);
            entry.hasValue = true;
        }
        m_sections.last().entries.append(std::move(entry));
    }
    return Parsed;
}

QString IniDocument::text() const
{
    QString out;
    for (const Section &section : m_sections) {
        out += u'[';
        out += section.name;
        out += u"]\r\n";
        for (const Entry &entry : section.entries) {
            out += entry.name;
            if (entry.hasValue) {
                out += u'=';
                out += entry.value;
            }
            out += u"\r\n";
        }
        out += u"\r\n";
    }
    return out;
}

QByteArray IniDocument::serialize() const
{
    return platform::byteOrderMark(encoding) + platform::encodeText(text(), encoding);
}

const QString *IniDocument::find(const QString &section, const QString &name) const
{
    const QLocale locale = QLocale::system();
    const QString sectionKey = locale.toUpper(singleLine(section));
    // Only the last section with the key is searched, so an entry held only by an earlier section
    // of the same name is not found. The pointer refers into the document and is valid until the
    // document changes.
    for (auto s = m_sections.crbegin(); s != m_sections.crend(); ++s) {
        if (s->key != sectionKey)
            continue;
        const QString key = locale.toUpper(singleLine(name));
        for (auto e = s->entries.crbegin(); e != s->entries.crend(); ++e) {
            if (e->hasValue && e->key == key)
                return &e->value;
        }
        return nullptr;
    }
    return nullptr;
}

void IniDocument::setValue(const QString &section, const QString &name, const QString &value)
{
    const QLocale locale = QLocale::system();
    const QString sectionName = singleLine(section);
    const QString sectionKey = locale.toUpper(sectionName);
    auto s = m_sections.rbegin();
    // The last matching section receives the value; a new section is added at the end.
    while (s != m_sections.rend() && s->key != sectionKey)
        ++s;
    Section *target;
    if (s != m_sections.rend()) {
        target = &*s;
    } else {
        m_sections.append(Section { sectionName, sectionKey, {} });
        target = &m_sections.last();
    }

    Entry entry;
    entry.name = singleLine(name);
    entry.value = singleLine(value);
    entry.key = locale.toUpper(entry.name);
    entry.hasValue = true;
    // The last matching entry is replaced whole, so its name takes the spelling of `name`.
    for (auto e = target->entries.rbegin(); e != target->entries.rend(); ++e) {
        if (e->hasValue && e->key == entry.key) {
            *e = std::move(entry);
            return;
        }
    }
    target->entries.append(std::move(entry));
}

void IniDocument::clear()
{
    m_sections.clear();
    encoding = platform::TextEncoding::Ansi;
}

bool parseIniInteger(QStringView text, qint32 &out)
{
    qsizetype i = 0;
    // Only leading spaces are skipped; a trailing blank or tab makes the parse fail.
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    QStringView rest = text.sliced(i);
    bool hex = false;
    // The prefix follows the sign, so "-$10" reads as -16.
    for (QStringView prefix : { u"$", u"0x", u"0X", u"x", u"X" }) {
        if (rest.startsWith(prefix)) {
            rest = rest.sliced(prefix.size());
            hex = true;
            break;
        }
    }
    if (rest.isEmpty())
        return false;

    // Decimal allows -2147483648 to 2147483647; hexadecimal allows up to 0xFFFFFFFF, and
    // "$FFFFFFFF" reads as -1.
    const quint64 limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 magnitude = 0;
    for (QChar c : rest) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        else
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        // Checking after each digit keeps the magnitude far below quint64's limit.
        if (magnitude > limit)
            return false;
    }
    const quint32 bits = quint32(magnitude);
    // Negating in unsigned arithmetic avoids overflow at -2147483648; "-0x1" gives bits
    // 0xFFFFFFFF, which is -1.
    out = qint32(negative ? 0u - bits : bits);
    return true;
}

} // namespace kv_reg
