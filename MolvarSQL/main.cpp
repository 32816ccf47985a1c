#include "Application.h"
#include "Hoofdscherm.h"
#include "QuitSignals.h"

int main(int argc, char *argv[])
{
    TMolvarApplication::KeepMemoryPrivate();
    TMolvarApplication app(argc, argv);
    // Ctrl+C, log-out and a closed terminal close the main window as its close box does, so the settings are
    // written. Caught from here on; acted upon once the event loop runs.
    TQuitSignals *quitSignals = TQuitSignals::install(nullptr);
    THoofdscherm::InitialiseApplication();
    THoofdscherm Hoofdscherm;
    if (quitSignals)
        quitSignals->setWindow(&Hoofdscherm);
    Hoofdscherm.show();
    return app.exec();
}
