// Runs the installer's backup and install steps over and over in a program folder, until it is killed: round by
// round the window installs, in turn, the file in TempDownloads and the file in Vorige (both named MolvarSQL), each
// time after backing the installed one up, starting with the one that is not installed now, so that every round
// changes the program file. Prints "ready" when the first round starts.
// Usage: installer_kill_runner PROGRAM_FOLDER (with a trailing "/").
#include "Hoofdscherm.h"
#include "ScriptedDialogs.h"
#include "System.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    TSystem::setProgramFolder(folder);
    // A step that fails says so in a dialog; here that ends the run (the test then finds the files as they are).
    TScriptedDialogs dialogs;
    dialogs.setUnansweredHandler([](const TDialogRequest &request) -> TDialogAnswer {
        std::fprintf(stderr, "%s\n", qPrintable(TScriptedDialogs::describe(request)));
        std::exit(3);
    });
    const QString sources[]
        = {folder + QStringLiteral("TempDownloads/MolvarSQL"), folder + QStringLiteral("Vorige/MolvarSQL")};
    const auto bytes = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const long first = bytes(folder + QStringLiteral("MolvarSQL")) == bytes(sources[0]) ? 1 : 0;
    for (long round = first;; ++round) {
        THoofdscherm window({QLatin1Char('\'') + sources[round % 2] + QLatin1Char('\'')});
        window.FormShow();
        if (round == first) {
            std::puts("ready");
            std::fflush(stdout);
        }
        window.Button1Click(); // backup
        window.Button1Click(); // install
        if (window.Step() != 2)
            return 4;
    }
}
