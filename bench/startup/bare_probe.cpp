// A bare Qt program: an empty main window, shown; ends when it has been painted for the first time.
#include "FirstPaint.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    const bool phases = TProbeOptions(argc, argv).phases;
    if (phases)
        std::fprintf(stderr, "%8.1f ms  main\n", SinceProcessStart());
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(640, 400);
    TFirstPaint firstPaint(window, phases);
    window.show();
    return app.exec();
}
