/*
 * Builds the folder tree below the root. It records a doc path beside the bin folder, makes the
 * root when missing, and then creates each entry of TreeEntries in order and records its path
 * under the entry's name. Each creation is logged by mkdirsafe, whose result the tree builder
 * ignores.
 */
#include "shared/kv_reg/foldertree.h"

#include "platform/environment.h"
#include "platform/fileops.h"
#include "shared/kv_reg/settings.h"
#include "shared/textfil.h"

#include <QDir>

namespace kv_reg {

namespace {

// Creation order: every entry's parent comes before it. The names keep "\" because they are
// also the keys in [FOLDERS] of a settings file shared with the Windows programs.
constexpr const char16_t *TreeEntries[] = {
    u"archive",     u"backup",      u"data",        u"data\\vexmoor", u"data\\quonta",
    u"data\\zr4",   u"data\\docs",  u"data\\plx",   u"etc",           u"export",
    u"export\\xml", u"export\\pdf", u"export\\csv", u"export\\html",  u"export\\html\\varer",
    u"import",      u"images",      u"spool",       u"tmp",           u"xml",
    u"log",         u"maler",       u"maler\\docs", u"maler\\zr4",
};

} // namespace

int mkdirsafe(const QString &path)
{
    // Returns createFolder's result unchanged, 0 meaning success, and logs it with the path either
    // way.
    const int error = platform::createFolder(path);
    if (error != 0)
        textfil::WriteLog(QStringLiteral("FEIL: [mkdirsafe:") + QString::number(error)
                          + QStringLiteral("] kan ikke opprette mappen ") + path);
    else
        textfil::WriteLog(QStringLiteral("Oppretter mappen ") + path);
    return error;
}

void CreateFolderTree()
{
    const QString bin = BinFolder();
    // With bin "/opt/t/bin" this gives "/opt/t/bin/../doc", cleaned to "/opt/t/doc"; the path is
    // only recorded, not created.
    const QString doc
        = QDir(bin).absoluteFilePath(QStringLiteral("..") + platform::PathSep + "doc");
    SetFolderPath(QStringLiteral("doc"), QDir::cleanPath(doc));

    const QString root = TavrolinRoot();
    if (!platform::isFolder(root))
        platform::createFolderPath(root);

    // The entry order matters: each parent must exist before mkdirsafe makes the one level of its
    // child.
    for (const char16_t *entry : TreeEntries) {
        const QString name = QString::fromUtf16(entry);
        const QString folder = TreeFolder(name);
        mkdirsafe(folder);
        // The path is recorded even when the folder could not be made.
        SetFolderPath(name, folder);
    }
}

} // namespace kv_reg
