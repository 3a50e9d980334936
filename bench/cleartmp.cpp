// Empties one folder as the start-up clean-up does: cleartmp_bench FOLDER
#include "shared/kv_reg/housekeeping.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: cleartmp_bench FOLDER\n");
        return 2;
    }
    kv_reg::ClearFolder(app.arguments().at(1));
    return 0;
}
