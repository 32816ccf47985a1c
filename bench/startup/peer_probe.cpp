// The peer of the configuration tool's start: a plain Qt program that builds the same widget tree as the tool's
// main window (MakePeerWindow) and shows it, without the tool's settings, folders or components; ends when the
// window has been painted for the first time. Like the tool it speaks Dutch: Qt's own texts in the tree (the
// tab bar's scroll buttons) come from Qt's Dutch translations, loaded here as any Qt program loads them.
#include "FirstPaint.h"
#include "PeerWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    const TProbeOptions options(argc, argv);
    auto mark = [&options](const char *step) {
        if (options.phases)
            std::fprintf(stderr, "%8.1f ms  %s\n", SinceProcessStart(), step);
    };
    mark("main");
    QApplication app(argc, argv);
    QTranslator dutch;
    if (dutch.load(QLocale(QLocale::Dutch, QLocale::Netherlands), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&dutch);
    mark("application object (platform, translations)");
    const std::unique_ptr<QDialog> window = MakePeerWindow();
    mark("main window made");
    TFirstPaint firstPaint(*window, options.phases, options.treeFile);
    window->show();
    mark("show() returned");
    return app.exec();
}
