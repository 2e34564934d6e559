// Build step: makes the database file beside the program when there is none.
// An existing file, with whatever data it holds, is left exactly as it is.
#include "data/DbError.h"
#include "data/Schema.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: kelvora-initdb FILE\n");
        return 2;
    }
    const QString& path = args[1];
    if (QFileInfo::exists(path))
        return 0;
    try {
        Schema::createDatabase(path);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(e.message()));
        return 1;
    }
    return 0;
}
