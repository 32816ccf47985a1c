#include "Application.h"

#include "Dialogs.h"

TMolvarApplication::TMolvarApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

bool TMolvarApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        TDialogs::HandleException(std::current_exception());
    }
    return false;
}
