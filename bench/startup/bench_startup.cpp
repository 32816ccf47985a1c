// bench_startup [--rounds N] [--modes offscreen,xvfb]: the start of the configuration tool to its main window
// painted, against a bare Qt program that shows an empty main window, side by side, on the offscreen platform
// and on a real X server (Xvfb). Every start is a process of its own; the time runs from starting the process to
// the line "SHOWN" that the program writes once its window is painted. Prints one table per mode with the
// median, minimum and maximum of the rounds and the ratio of the medians.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

struct Probe
{
    QString name;
    QString program;
    QList<double> times;
};

std::optional<double> startOnce(const QString &program, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    QByteArray out;
    while (!out.contains("SHOWN\n")) {
        if (!process.waitForReadyRead(30000))
            break;
        out += process.readAllStandardOutput();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    process.waitForFinished(10000);
    if (!out.contains("SHOWN\n"))
        return std::nullopt;
    return ms;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

bool copyProgram(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Starts Xvfb on a free display; returns the display name, or nothing.
std::optional<QString> startXvfb(QProcess &xvfb)
{
    xvfb.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb.waitForStarted(5000))
        return std::nullopt;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 10000) {
        xvfb.waitForReadyRead(500);
        out += xvfb.readAllStandardOutput();
    }
    if (!out.contains('\n'))
        return std::nullopt;
    return QStringLiteral(":") + QString::fromLatin1(out.trimmed());
}

void runMode(const QString &mode, QList<Probe> &probes, const QProcessEnvironment &env, int rounds)
{
    for (Probe &p : probes) {
        p.times.clear();
        startOnce(p.program, env); // warm the page cache; not counted
    }
    for (int r = 0; r < rounds; ++r) {
        // Alternate which program goes first, so neither gains from the other's warm caches.
        for (int i = 0; i < probes.size(); ++i) {
            Probe &p = probes[(i + r) % probes.size()];
            if (const auto ms = startOnce(p.program, env))
                p.times << *ms;
            else
                std::fprintf(stderr, "%s: %s did not show its window\n", qPrintable(mode), qPrintable(p.name));
        }
    }
    const double base = median(probes.constFirst().times);
    std::printf("\n%s (%d rounds)\n", qPrintable(mode), rounds);
    std::printf("%-28s %10s %10s %10s %8s\n", "program", "median ms", "min ms", "max ms", "ratio");
    for (const Probe &p : probes) {
        const double m = median(p.times);
        const auto [lo, hi] = std::minmax_element(p.times.cbegin(), p.times.cend());
        std::printf("%-28s %10.1f %10.1f %10.1f %8.2f\n", qPrintable(p.name), m, p.times.isEmpty() ? 0 : *lo,
                    p.times.isEmpty() ? 0 : *hi, base > 0 ? m / base : 0);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start-up of MolvarSQL against a bare Qt program."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("rounds per mode (default 15)"), QStringLiteral("n"),
                      QStringLiteral("15")});
    parser.addOption({QStringLiteral("modes"), QStringLiteral("offscreen, xvfb or both (default)"),
                      QStringLiteral("list"), QStringLiteral("offscreen,xvfb")});
    parser.process(app);
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    // Each program in a folder of its own; the tool's is a program folder with a settings file as an
    // installation has one (server, login and a plain password, ZOS ID, database folder, script server).
    QTemporaryDir folder;
    const QString toolFolder = folder.path() + "/tool/";
    const QString bareFolder = folder.path() + "/bare/";
    QDir().mkpath(toolFolder);
    QDir().mkpath(bareFolder);
    if (!copyProgram(QStringLiteral(TOOL_PROBE), toolFolder + "MolvarSQL")
        || !copyProgram(QStringLiteral(BARE_PROBE), bareFolder + "bare")) {
        std::fprintf(stderr, "bench_startup: the probes cannot be copied\n");
        return 1;
    }
    QFile settings(toolFolder + "MolvarSQLServer.xml");
    settings.open(QIODevice::WriteOnly);
    settings.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n"
                   "    <FormVersion>0</FormVersion>\r\n    <P_DATABASE_Text>master</P_DATABASE_Text>\r\n"
                   "    <P_INLOGNAAM_Text>sa</P_INLOGNAAM_Text>\r\n    <P_PASWOORD_Text>Geheim-01</P_PASWOORD_Text>\r\n"
                   "    <P_SQLSERVER_Text>127.0.0.1,1433</P_SQLSERVER_Text>\r\n    <P_ZOSID_Text>12</P_ZOSID_Text>\r\n"
                   "    <LocatieDatabase_Text>"
                   + toolFolder.toUtf8()
                   + "Databases</LocatieDatabase_Text>\r\n"
                     "    <P_FTPSERVER_Text>127.0.0.1:2121</P_FTPSERVER_Text>\r\n  </Hoofdscherm>\r\n"
                     "</Configuration>\r\n");
    settings.close();

    QList<Probe> probes {{QStringLiteral("bare Qt main window"), bareFolder + "bare", {}},
                         {QStringLiteral("MolvarSQL main window"), toolFolder + "MolvarSQL", {}}};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    env.insert(QStringLiteral("HOME"), folder.path()); // the tool's key file and Qt's caches start empty per run

    const QStringList modes = parser.value(QStringLiteral("modes")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (modes.contains(QStringLiteral("offscreen"))) {
        QProcessEnvironment offscreen = env;
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        runMode(QStringLiteral("offscreen"), probes, offscreen, rounds);
    }
    if (modes.contains(QStringLiteral("xvfb"))) {
        QProcess xvfb;
        if (const auto display = startXvfb(xvfb)) {
            QProcessEnvironment x = env;
            x.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            x.insert(QStringLiteral("DISPLAY"), *display);
            runMode(QStringLiteral("xvfb (X server ") + *display + ")", probes, x, rounds);
        } else {
            std::fprintf(stderr, "bench_startup: Xvfb did not start; the xvfb mode is left out\n");
        }
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return 0;
}
