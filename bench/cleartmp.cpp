// Empties one folder as the start-up clean-up does:   cleartmp_bench FOLDER
// Makes the benchmark's tree of empty files:            cleartmp_bench --make FOLDER FOLDERS FILES
#include "platform/descriptor.h"
#include "shared/kv_reg/housekeeping.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <fcntl.h>

namespace {

// Makes `folders` subfolders named mappe0, mappe1, … under root, each holding `files` empty files
// fil0.tmp, fil1.tmp, …. The files are created relative to an open descriptor of their folder.
// O_EXCL makes an existing file a failure, so the tree must go into a fresh root; the first folder
// or file that can't be made returns 1.
int makeTree(const QString &root, int folders, int files)
{
    for (int d = 0; d < folders; ++d) {
        const QByteArray folder = QFile::encodeName(root + QStringLiteral("/mappe%1").arg(d));
        if (!QDir().mkpath(QFile::decodeName(folder)))
            return 1;
        const platform::Descriptor dir(
            ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int f = 0; f < files; ++f) {
            const platform::Descriptor file(
                ::openat(dir.get(), QByteArray("fil" + QByteArray::number(f) + ".tmp"),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (!file.isOpen())
                return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Anything other than exactly the --make form or a single folder argument is a usage error and
    // exits with 2.
    if (args.size() == 5 && args.at(1) == u"--make")
        return makeTree(args.at(2), args.at(3).toInt(), args.at(4).toInt());
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: cleartmp_bench FOLDER | --make FOLDER FOLDERS FILES\n");
        return 2;
    }
    kv_reg::ClearFolder(args.at(1));
    return 0;
}
