#include "Hoofdscherm.h"

THoofdscherm::THoofdscherm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Hoofdscherm"));
    setWindowTitle(QStringLiteral("Zavik Molvar® RiduRezizu"));
}
