#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// A read-only view of the registry below HKEY_LOCAL_MACHINE. Keys are paths with "\" between
// their parts, compared without regard to letter case, as the registry does. Nothing here ever
// creates a key.
namespace platform {

struct RegText
{
    enum Status { Missing, Text, ReadError };
    Status status = Missing;
    QString text; // up to the first NUL; an expandable text is returned unexpanded
};

class Registry
{
public:
    virtual ~Registry() = default;
    virtual bool keyExists(const QString &key) const = 0;
    // A missing key or value gives Missing; a value of a non-text type gives ReadError.
    virtual RegText readText(const QString &key, const QString &name) const = 0;
    // Subkey names in the registry's listing order; a missing key gives none.
    virtual QStringList subkeys(const QString &key) const = 0;
};

// The registry in force: the system view unless a test installed another.
const Registry &registry();
void setRegistry(const Registry *replacement);

// An in-memory registry with typed values, for tests.
class MemoryRegistry : public Registry
{
public:
    enum Type { String, ExpandString, DWord, MultiString, Binary };

    void addKey(const QString &key);
    void setValue(const QString &key, const QString &name, Type type, const QVariant &data);

    bool keyExists(const QString &key) const override;
    RegText readText(const QString &key, const QString &name) const override;
    QStringList subkeys(const QString &key) const override;

private:
    struct Value
    {
        Type type;
        QVariant data;
    };
    struct Key
    {
        QString name;
        QStringList subkeyOrder;
        QHash<QString, Value> values; // by upper-cased name
    };
    QMap<QString, Key> m_keys; // by upper-cased full path
};

// Builds the view from this machine: ComputerName from the host name, TCPIP Parameters Domain
// from the DNS domain, one Interfaces subkey per interface that is up and not loopback with its
// IPv4 address as "IPAddress". No Network\Logon, no Print\Printers.
class SystemRegistry : public MemoryRegistry
{
public:
    SystemRegistry();
};

// Installs a registry for the lifetime of a scope.
class ScopedRegistry
{
public:
    explicit ScopedRegistry(const Registry &replacement)
        : m_previous(&registry())
    {
        setRegistry(&replacement);
    }
    ~ScopedRegistry() { setRegistry(m_previous); }

private:
    const Registry *m_previous;
};

} // namespace platform
