#include "mirror/remotetarget.h"

#include <QRegularExpression>

#include <algorithm>

namespace synk32 {

namespace {

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

QString bracketed(const QString &host)
{
    return host.contains(u':') ? u'[' + host + u']' : host;
}

std::optional<RemoteTarget> refused(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

QString RemoteTarget::destination() const
{
    return user.isEmpty() ? host : user + u'@' + host;
}

QString RemoteTarget::rsyncPath(const QString &pathOnServer) const
{
    return (user.isEmpty() ? QString() : user + u'@') + bracketed(host) + u':' + pathOnServer;
}

QString RemoteTarget::text() const
{
    if (port == 0)
        return rsyncPath(path);
    return QStringLiteral("ssh://") + (user.isEmpty() ? QString() : user + u'@') + bracketed(host)
        + u':' + QString::number(port) + path;
}

RemoteTarget RemoteTarget::child(const QString &relative) const
{
    RemoteTarget inside = *this;
    QString tail = relative;
    while (tail.startsWith(u'/'))
        tail.remove(0, 1);
    while (tail.endsWith(u'/'))
        tail.chop(1);
    if (!tail.isEmpty())
        inside.path = (path == u"/" ? QString() : path) + u'/' + tail;
    return inside;
}

bool looksRemote(const QString &text)
{
    if (text.startsWith(QStringLiteral("ssh://"), Qt::CaseInsensitive))
        return true;
    if (text.isEmpty() || text.startsWith(u'/') || text.startsWith(u'~'))
        return false;
    // A Windows drive ("D:\Kopi", "E:") is a local path written for another system, and is
    // told so as one, not as a server named D.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:(\\\\|$)"));
    if (drive.match(text).hasMatch())
        return false;
    const qsizetype colon = text.indexOf(u':');
    // A colon after a separator belongs to a relative local path ("mappe/a:b").
    return colon > 0 && !text.left(colon).contains(u'/');
}

std::optional<RemoteTarget> parseRemoteTarget(const QString &text, QString *error)
{
    if (hasControlCharacter(text))
        return refused(error, QStringLiteral("målet har et kontrolltegn"));
    // user@ is optional; the host is a name or a bracketed IPv6 address.
    static const QRegularExpression url(
        QStringLiteral(
            "^ssh://(?:([^@/:\\[\\]]+)@)?(\\[[0-9A-Fa-f:.]+\\]|[^@/:\\[\\]]+)(?::([0-9]+))?(/.*)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression scp(
        QStringLiteral("^(?:([^@/:\\[\\]]+)@)?(\\[[0-9A-Fa-f:.]+\\]|[^@/:\\[\\]]+):(.*)$"));
    RemoteTarget target;
    QString path;
    if (text.startsWith(QStringLiteral("ssh://"), Qt::CaseInsensitive)) {
        const QRegularExpressionMatch m = url.match(text);
        if (!m.hasMatch())
            return refused(
                error, QStringLiteral("skriv målet som ssh://bruker@vert:port/sti: %1").arg(text));
        target.user = m.captured(1);
        target.host = m.captured(2);
        if (!m.captured(3).isEmpty()) {
            bool number = false;
            target.port = m.captured(3).toInt(&number);
            if (!number || target.port < 1 || target.port > 65535)
                return refused(
                    error,
                    QStringLiteral("portnummeret må være fra 1 til 65535: %1").arg(m.captured(3)));
            if (target.port == 22)
                target.port = 0;
        }
        path = m.captured(4);
    } else {
        const QRegularExpressionMatch m = scp.match(text);
        if (!m.hasMatch())
            return refused(error, QStringLiteral("skriv målet som bruker@vert:/sti: %1").arg(text));
        target.user = m.captured(1);
        target.host = m.captured(2);
        path = m.captured(3);
    }
    if (target.host.startsWith(u'['))
        target.host = target.host.mid(1, target.host.size() - 2);
    // ssh and rsync read a leading "-" as an option, whatever stands around it.
    if (target.host.isEmpty() || target.host.startsWith(u'-') || target.user.startsWith(u'-'))
        return refused(error,
                       QStringLiteral("vertsnavnet eller brukernavnet er ugyldig: %1").arg(text));
    if (target.host.contains(QRegularExpression(QStringLiteral("\\s")))
        || target.user.contains(QRegularExpression(QStringLiteral("\\s"))))
        return refused(
            error, QStringLiteral("vertsnavnet eller brukernavnet har mellomrom: %1").arg(text));
    if (!path.startsWith(u'/'))
        return refused(
            error, QStringLiteral("stien på den andre maskinen må begynne med /: %1").arg(text));
    // rsync on the server reads them as a pattern in every path it is given, and a folder that is
    // not yet there would be made with the escapes in its name.
    if (path.contains(QRegularExpression(QStringLiteral("[*?\\[]"))))
        return refused(error,
                       QStringLiteral("stien på den andre maskinen kan ikke ha tegnene * ? [ i "
                                      "navnet: %1")
                           .arg(text));
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    target.path = path;
    return target;
}

} // namespace synk32
