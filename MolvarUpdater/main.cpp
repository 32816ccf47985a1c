#include "Application.h"
#include "Hoofdscherm.h"

int main(int argc, char *argv[])
{
    TMolvarApplication app(argc, argv);
    THoofdscherm::InitialiseApplication();
    // The first argument is the new program file, passed whole by the configuration tool.
    THoofdscherm Hoofdscherm(app.arguments().mid(1));
    Hoofdscherm.show();
    return app.exec();
}
