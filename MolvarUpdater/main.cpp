#include "Application.h"
#include "Hoofdscherm.h"
#include "QuitSignals.h"

int main(int argc, char *argv[])
{
    TMolvarApplication::KeepMemoryPrivate();
    TMolvarApplication app(argc, argv);
    TQuitSignals *quitSignals = TQuitSignals::install(nullptr);
    THoofdscherm::InitialiseApplication();
    // The first argument is the new program file, passed whole by the configuration tool.
    THoofdscherm Hoofdscherm(app.arguments().mid(1));
    if (quitSignals) {
        QObject::connect(quitSignals, &TQuitSignals::received, &Hoofdscherm, &THoofdscherm::EndWithoutAsking);
        quitSignals->setWindow(&Hoofdscherm);
    }
    Hoofdscherm.show();
    return app.exec();
}
