#include "Hoofdscherm.h"

#include "Dialogs.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TDialogs::setApplicationTitle(QStringLiteral("Zavik Molvar® Zaruviziz"));
    THoofdscherm hoofdscherm;
    hoofdscherm.show();
    return app.exec();
}
