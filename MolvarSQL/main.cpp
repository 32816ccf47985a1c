#include "Application.h"
#include "Hoofdscherm.h"

int main(int argc, char *argv[])
{
    TMolvarApplication app(argc, argv);
    THoofdscherm::InitialiseApplication();
    THoofdscherm Hoofdscherm;
    Hoofdscherm.show();
    return app.exec();
}
