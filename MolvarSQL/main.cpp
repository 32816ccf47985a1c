#include "Application.h"
#include "Hoofdscherm.h"

#include <QIcon>

int main(int argc, char *argv[])
{
    TMolvarApplication app(argc, argv);
    // The application's title: task bar and the error box.
    QApplication::setApplicationDisplayName(QStringLiteral("Zavik Molvar® SQL Server Configuratie"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/molvar.png")));
    THoofdscherm Hoofdscherm;
    Hoofdscherm.show();
    return app.exec();
}
