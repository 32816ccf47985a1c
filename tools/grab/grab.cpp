// molvar_grab FILE.png [WINDOW-ID]: saves a picture of the X display in $DISPLAY (the whole screen, or one window
// given by its X id in decimal or 0x hex) as PNG. Used by scripts/run.sh in headless mode and by
// scripts/screenshots.sh. Exit code 0 when the picture was written.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: molvar_grab FILE.png [WINDOW-ID]\n");
        return 1;
    }
    bool ok = true;
    const WId window = args.size() == 3 ? args.at(2).toULongLong(&ok, 0) : 0;
    QScreen *screen = app.primaryScreen();
    if (!ok || !screen) {
        std::fprintf(stderr, "molvar_grab: no screen or a bad window id\n");
        return 1;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull() || !picture.save(args.at(1), "PNG")) {
        std::fprintf(stderr, "molvar_grab: the picture could not be taken or saved\n");
        return 1;
    }
    return 0;
}
