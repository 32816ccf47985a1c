// Saves the settings file or a transfer file over and over, alternating between two contents, until it is killed.
// Usage: crashsave_writer settings|transfer FOLDER. Prints "ready" once the first save is done.

#include "SaveVariants.h"
#include "SettingsStore.h"
#include "TransferFile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    for (long round = 0;; ++round) {
        const int variant = int(round % 2);
        if (kind == u"settings") {
            TSettingsStore store(folder);
            store.read();
            TSettingsFields fields;
            store.apply(fields);
            store.collect(SaveVariants::settings(variant));
            if (!store.write())
                return 1;
        } else {
            SaveTransferFile(QDir(folder).filePath(QStringLiteral("site.zmd")), SaveVariants::transfer(variant));
        }
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
