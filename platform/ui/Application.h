#pragma once

#include <QApplication>

// The application object: an error that escapes an event handler is shown in the application's error box
// (TDialogs::HandleException) and the program goes on running. Qt's own texts (standard dialogs, context menus,
// standard buttons) speak Dutch, like the rest of the programs.
class TMolvarApplication final : public QApplication
{
    Q_OBJECT
public:
    TMolvarApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Loads Qt's Dutch translations into the running application; false when they are not installed (Qt then
    // speaks English). Called by the constructor; for tests that make their own application object.
    static bool InstallDutchTranslations();
};
