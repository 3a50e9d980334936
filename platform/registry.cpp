/*
 * Keeps the registry view as an in-memory tree, keyed by upper-cased full path. Each entry holds
 * its display name, its subkey names in insertion order and its values by upper-cased name.
 * registry() returns the installed replacement, or else a SystemRegistry that is built once from
 * the host name, the DNS domain and the network interfaces. addKey creates missing parents first,
 * so a key is always listed under its parent.
 */
#include "platform/registry.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace platform {

namespace {

// Stray separators at either end of a key path are ignored.
QString trimmedKey(const QString &key)
{
    QString out = key;
    while (out.startsWith(u'\\'))
        out.remove(0, 1);
    while (out.endsWith(u'\\'))
        out.chop(1);
    return out;
}

// Key paths compare without regard to case.
QString normalKey(const QString &key)
{
    return trimmedKey(key).toUpper();
}

QString lastPart(const QString &key)
{
    // Without a separator, lastIndexOf gives -1 and +1 makes it 0, so the whole key is returned.
    return key.mid(key.lastIndexOf(u'\\') + 1);
}

QString parentKey(const QString &key)
{
    const qsizetype sep = key.lastIndexOf(u'\\');
    // A top-level key has an empty parent.
    return sep < 0 ? QString() : key.left(sep);
}

const Registry *replaced = nullptr;

} // namespace

const Registry &registry()
{
    if (replaced)
        return *replaced;
    // Built on the first call that finds no replacement, then kept for the rest of the run.
    static const SystemRegistry system;
    return system;
}

void setRegistry(const Registry *replacement)
{
    replaced = replacement;
}

void MemoryRegistry::addKey(const QString &key)
{
    const QString path = trimmedKey(key);
    // path is already trimmed, so path.toUpper() is its normal form; adding a key twice, in any
    // letter case, does nothing.
    if (path.isEmpty() || m_keys.contains(path.toUpper()))
        return;
    const QString parent = parentKey(path);
    if (!parent.isEmpty())
        addKey(parent);
    // Top-level names are appended under the empty path, which acts as the root. For example,
    // "\A\B\" trims to "A\B", first adds "A" to the root's list, then appends "B" to the list of
    // "A".
    m_keys[normalKey(parent)].subkeyOrder.append(lastPart(path));
    m_keys[path.toUpper()].name = lastPart(path);
}

void MemoryRegistry::setValue(const QString &key, const QString &name, Type type,
                              const QVariant &data)
{
    addKey(key);
    // A value with the same name in any letter case is replaced.
    m_keys[normalKey(key)].values.insert(name.toUpper(), Value { type, data });
}

bool MemoryRegistry::keyExists(const QString &key) const
{
    return m_keys.contains(normalKey(key));
}

RegText MemoryRegistry::readText(const QString &key, const QString &name) const
{
    const auto k = m_keys.constFind(normalKey(key));
    if (k == m_keys.cend())
        return {};
    const auto v = k->values.constFind(name.toUpper());
    if (v == k->values.cend())
        return {};
    // A value of another type gives ReadError, while a missing key or value gives the default
    // Missing.
    if (v->type != String && v->type != ExpandString)
        return { RegText::ReadError, {} };
    QString text = v->data.toString();
    // Stops at the first NUL, so text stored with a terminator reads without it.
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return { RegText::Text, text };
}

QStringList MemoryRegistry::subkeys(const QString &key) const
{
    const auto k = m_keys.constFind(normalKey(key));
    return k == m_keys.cend() ? QStringList() : k->subkeyOrder;
}

SystemRegistry::SystemRegistry()
{
    setValue(QStringLiteral("System\\CurrentControlSet\\Control\\ComputerName\\ComputerName"),
             QStringLiteral("ComputerName"), String, QHostInfo::localHostName());
    const QString tcpip = QStringLiteral("System\\CurrentControlSet\\Services\\TCPIP\\Parameters");
    setValue(tcpip, QStringLiteral("Domain"), String, QHostInfo::localDomainName());
    const QString interfaces = tcpip + QStringLiteral("\\Interfaces");
    // Added before the loop, so the Interfaces key exists even when no interface qualifies.
    addKey(interfaces);
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString key = interfaces + u'\\' + iface.name();
        addKey(key);
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            // Only the first IPv4 address of each interface is recorded.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                setValue(key, QStringLiteral("IPAddress"), String, entry.ip().toString());
                break;
            }
        }
    }
}

} // namespace platform
