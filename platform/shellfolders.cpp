#include "platform/shellfolders.h"

#include "platform/environment.h"
#include "platform/fileops.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString shellFolder(ShellFolder folder)
{
    const QString documents = QStringLiteral("Mine Dokumenter");
    QString profileName;
    QStandardPaths::StandardLocation desktopLocation = QStandardPaths::DocumentsLocation;
    switch (folder) {
    case ShellFolder::Documents:
        profileName = documents;
        desktopLocation = QStandardPaths::DocumentsLocation;
        break;
    case ShellFolder::Pictures:
        profileName = documents + PathSep + QStringLiteral("Mine bilder");
        desktopLocation = QStandardPaths::PicturesLocation;
        break;
    case ShellFolder::LocalSettings:
        profileName = QStringLiteral("Lokale instillinger");
        desktopLocation = QStandardPaths::GenericConfigLocation;
        break;
    }

    const QString literal = userProfile() + PathSep + profileName;
    if (isFolder(literal))
        return literal;
    const QString desktop = QStandardPaths::writableLocation(desktopLocation);
    // A user folder set to the home folder itself is turned off; a set named after one folder
    // must not copy the whole home.
    if (desktop.isEmpty() || QDir(desktop) == QDir::home())
        return literal;
    return desktop;
}

} // namespace platform
