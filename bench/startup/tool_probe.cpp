// The configuration tool's start exactly as MolvarSQL's main() makes it (application object with its Dutch
// translations, quit signals, window creation with the settings read and the working folders made, show), ending
// when the main window has been painted for the first time.
#include "Application.h"
#include "FirstPaint.h"
#include "Hoofdscherm.h"
#include "QuitSignals.h"

int main(int argc, char *argv[])
{
    // With --phases, the time of each step since the process started goes to stderr.
    const TProbeOptions options(argc, argv);
    const bool phases = options.phases;
    auto mark = [phases](const char *step) {
        if (phases)
            std::fprintf(stderr, "%8.1f ms  %s\n", SinceProcessStart(), step);
    };
    mark("main");
    TMolvarApplication app(argc, argv);
    mark("application object (platform, translations)");
    TQuitSignals *quitSignals = TQuitSignals::install(nullptr);
    THoofdscherm::InitialiseApplication();
    THoofdscherm Hoofdscherm;
    mark("main window made (settings read, folders, defaults)");
    if (quitSignals)
        quitSignals->setWindow(&Hoofdscherm);
    TFirstPaint firstPaint(Hoofdscherm, phases, options.treeFile);
    Hoofdscherm.show();
    mark("show() returned (settings applied, FormShow)");
    return app.exec();
}
