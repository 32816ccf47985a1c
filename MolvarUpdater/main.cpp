#include "Hoofdscherm.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Zavik Molvar® Zaruviziz"));
    THoofdscherm hoofdscherm;
    hoofdscherm.show();
    return app.exec();
}
