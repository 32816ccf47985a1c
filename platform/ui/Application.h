#pragma once

#include <QApplication>

// The application object: an error that escapes an event handler is shown in the application's error box
// (TDialogs::HandleException) and the program goes on running.
class TMolvarApplication final : public QApplication
{
    Q_OBJECT
public:
    TMolvarApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
