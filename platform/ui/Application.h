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

    // Keeps what the program holds in memory (the SQL password in its fields and connection strings, the other
    // stored secrets) out of core dumps, and out of reach of other processes of the same user that would attach to
    // it or read its memory. Called first thing in each program's main.
    static void KeepMemoryPrivate();

    // Loads Qt's Dutch translations into the running application; false when they are not installed (Qt then
    // speaks English). Called by the constructor; for tests that make their own application object.
    static bool InstallDutchTranslations();
};
