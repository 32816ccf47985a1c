#include "Hoofdscherm.h"

#include "Application.h"
#include "Dialogs.h"
#include "QuitSignals.h"

int main(int argc, char *argv[])
{
    TMolvarApplication app(argc, argv);
    TQuitSignals *quitSignals = TQuitSignals::install(nullptr);
    TDialogs::setApplicationTitle(QStringLiteral("Zavik Molvar® Zaruviziz"));
    THoofdscherm hoofdscherm;
    if (quitSignals)
        quitSignals->setWindow(&hoofdscherm);
    hoofdscherm.show();
    return app.exec();
}
