// Feeds arbitrary bytes to the settings file reader and writer.
#include "shared/kv_reg/inifile.h"

#include <cstdint>
#include <cstdlib>

using kv_reg::IniDocument;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Writes must never add a line: the text holds exactly one header and one empty line per
// section and one line per entry, with no CR outside a CR LF.
void checkLineCount(const IniDocument &doc)
{
    qsizetype expected = 0;
    for (const IniDocument::Section &section : doc.sections())
        expected += 2 + section.entries.size();
    const QString text = doc.text();
    check(text.count(u'\n') == expected);
    check(text.count(u'\r') == expected);
    check(text.count(QStringLiteral("\r\n")) == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    IniDocument doc;
    if (doc.parse(bytes) == IniDocument::Parsed) {
        // Once written, the file reads back to the same document and the same bytes. Written
        // without its comments, a file whose values are mostly control characters may read as
        // no text at all, and is then kept as it is.
        const QByteArray once = doc.serialize();
        IniDocument again;
        const IniDocument::ParseResult reread = again.parse(once);
        if (reread == IniDocument::NotText)
            return 0;
        check(reread == IniDocument::Parsed);
        check(again.serialize() == once);
        // A windows-1252 file whose rewritten text is also valid UTF-8 is read as UTF-8 the next
        // time: without a mark the two cannot be told apart, so its values may read differently.
        const bool sameEncoding = doc.encoding == again.encoding;
        for (const IniDocument::Section &section : doc.sections()) {
            for (const IniDocument::Entry &entry : section.entries) {
                if (!entry.hasValue || !sameEncoding)
                    continue;
                const QString *before = doc.find(section.name, entry.name);
                const QString *after = again.find(section.name, entry.name);
                check((before == nullptr) == (after == nullptr));
                check(!before || *before == *after);
            }
        }
        for (const IniDocument::Section &section : doc.sections()) {
            for (const IniDocument::Entry &entry : section.entries) {
                qint32 value;
                kv_reg::parseIniInteger(entry.value, value);
            }
        }
        checkLineCount(doc);
    }

    // The input split in three as section, name and value of a write.
    const QString text = QString::fromLatin1(bytes);
    const qsizetype third = text.size() / 3;
    const QString section = text.first(third);
    const QString name = text.sliced(third, third);
    const QString value = text.sliced(2 * third);
    doc.setValue(section, name, value);
    const QString *stored = doc.find(section, name);
    QString single = value;
    single.replace(u'\r', u' ').replace(u'\n', u' ');
    check(stored != nullptr && *stored == single);
    checkLineCount(doc);

    qint32 number = 0;
    if (kv_reg::parseIniInteger(value, number)) {
        qint32 reread = 0;
        check(kv_reg::parseIniInteger(QString::number(number), reread) && reread == number);
    }
    return 0;
}
