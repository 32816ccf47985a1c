/*
 * Passes event delivery through one try block, so an exception from a handler ends in the error
 * box, and loads Qt's Dutch texts as the application object is built.
 */
#include "Application.h"

#include "Dialogs.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <sys/prctl.h>

TMolvarApplication::TMolvarApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    InstallDutchTranslations();
}

void TMolvarApplication::KeepMemoryPrivate()
{
    // Not dumpable: no core file is written, and only a process with the right to trace any process may attach.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool TMolvarApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        TDialogs::HandleException(std::current_exception());
    }
    // After an exception the event counts as not handled.
    return false;
}

bool TMolvarApplication::InstallDutchTranslations()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    auto *translator = new QTranslator(app);
    const QLocale dutch(QLocale::Dutch, QLocale::Netherlands);
    if (!translator->load(dutch, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The application is the translator's parent and would otherwise keep the empty one until
        // it is destroyed itself. The static pointer stays null, so a later call tries again.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}
