// bench_startup [--rounds N] [--modes offscreen,xvfb]: the start of the configuration tool to its main window
// painted, side by side with two plain Qt programs: one that shows an empty main window (what any Qt program
// costs) and the tool's peer, which builds the same widget tree as the tool's main window without the tool's
// settings, folders, components and translations (what that window costs in Qt). Every start is a process of its
// own; the time runs from starting the process to the line "SHOWN" that the program writes once its window is
// painted. Before timing, the peer's widget tree is compared with the tool's; a difference ends the benchmark.
// Prints per mode (the offscreen platform, a real X server in Xvfb) the median, minimum and maximum of the rounds
// and the ratios of the medians; goal: the tool at most 1.1x its peer.
#include "Goal.h"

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

std::optional<double> startOnce(const QString &program, const QProcessEnvironment &env,
                                const QStringList &arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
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

// The peer's widget tree against the tool's, as each writes it at its first paint; false (with the differences on
// stderr) when they differ or a tree cannot be had.
bool sameTrees(const Probe &tool, const Probe &peer, const QProcessEnvironment &env, const QString &folder)
{
    const auto tree = [&](const Probe &probe) -> std::optional<QStringList> {
        const QString file
            = folder + QStringLiteral("/") + QFileInfo(probe.program).fileName() + QStringLiteral(".tree");
        QFile::remove(file);
        if (!startOnce(probe.program, env, {QStringLiteral("--tree"), file}))
            return std::nullopt;
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    };
    const auto toolTree = tree(tool);
    const auto peerTree = tree(peer);
    if (!toolTree || !peerTree) {
        std::fprintf(stderr, "bench_startup: the widget trees could not be read\n");
        return false;
    }
    if (*toolTree == *peerTree)
        return true;
    std::fprintf(stderr,
                 "bench_startup: the peer no longer builds the main window's widget tree (bench/startup/"
                 "PeerWindow.cpp must follow MolvarSQL/Hoofdscherm.cpp); first differences:\n");
    int shown = 0;
    for (qsizetype i = 0; i < std::max(toolTree->size(), peerTree->size()) && shown < 10; ++i) {
        const QString a = i < toolTree->size() ? toolTree->at(i) : QStringLiteral("(none)");
        const QString b = i < peerTree->size() ? peerTree->at(i) : QStringLiteral("(none)");
        if (a == b)
            continue;
        ++shown;
        std::fprintf(stderr, "  line %lld\n    window: %s\n    peer:   %s\n", static_cast<long long>(i + 1),
                     qPrintable(a), qPrintable(b));
    }
    return false;
}

void runMode(const QString &mode, QList<Probe> &probes, const QProcessEnvironment &env, int rounds, GoalBoard &goals)
{
    for (Probe &p : probes) {
        p.times.clear();
        startOnce(p.program, env); // warm the page cache; not counted
    }
    for (int r = 0; r < rounds; ++r) {
        // Alternate which program goes first, so neither gains from the others' warm caches.
        for (int i = 0; i < probes.size(); ++i) {
            Probe &p = probes[(i + r) % probes.size()];
            if (const auto ms = startOnce(p.program, env))
                p.times << *ms;
            else
                std::fprintf(stderr, "%s: %s did not show its window\n", qPrintable(mode), qPrintable(p.name));
        }
    }
    std::printf("\n%s (%d rounds), process start to the window's first paint\n\n", qPrintable(mode), rounds);
    std::printf("| program | median ms | min ms | max ms |\n|---|---:|---:|---:|\n");
    for (const Probe &p : probes) {
        const auto [lo, hi] = std::minmax_element(p.times.cbegin(), p.times.cend());
        std::printf("| %s | %.1f | %.1f | %.1f |\n", qPrintable(p.name), median(p.times), p.times.isEmpty() ? 0 : *lo,
                    p.times.isEmpty() ? 0 : *hi);
    }
    // probes: bare, peer, tool
    const double bare = median(probes.at(0).times);
    const double peer = median(probes.at(1).times);
    const double tool = median(probes.at(2).times);
    std::printf("\n| measure | product ms | reference ms | ratio, difference | goal |\n|---|---:|---:|---|---|\n");
    const auto row = [&](const char *measure, double product, double reference, const std::optional<Goal> &goal) {
        const std::string name = mode.section(QLatin1Char(' '), 0, 0).toStdString() + ": " + measure;
        std::printf("| %s | %.1f | %.1f | %.2fx, %+.1f ms | %s |\n", measure, product, reference,
                    reference > 0 ? product / reference : 0, product - reference,
                    goal ? goals.Judge(name, product, reference, *goal).c_str() : "");
    };
    row("MolvarSQL vs its peer (what the tool adds)", tool, peer, Goal::RatioAtMost(1.1));
    row("peer vs bare Qt window (what the window costs in Qt)", peer, bare, {});
    row("MolvarSQL vs bare Qt window", tool, bare, {});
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
    const QString peerFolder = folder.path() + "/peer/";
    QDir().mkpath(toolFolder);
    QDir().mkpath(bareFolder);
    QDir().mkpath(peerFolder);
    if (!copyProgram(QStringLiteral(TOOL_PROBE), toolFolder + "MolvarSQL")
        || !copyProgram(QStringLiteral(BARE_PROBE), bareFolder + "bare")
        || !copyProgram(QStringLiteral(PEER_PROBE), peerFolder + "peer")) {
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

    QList<Probe> probes {{QStringLiteral("bare Qt main window (empty)"), bareFolder + "bare", {}},
                         {QStringLiteral("peer: the same widget tree in plain Qt"), peerFolder + "peer", {}},
                         {QStringLiteral("MolvarSQL main window"), toolFolder + "MolvarSQL", {}}};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    env.insert(QStringLiteral("HOME"), folder.path()); // the tool's key file and Qt's caches start empty per run

    QProcessEnvironment offscreen = env;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!sameTrees(probes.at(2), probes.at(1), offscreen, folder.path()))
        return 2;
    std::printf("The peer builds the same widget tree as the main window.\n");

    GoalBoard goals;
    const QStringList modes = parser.value(QStringLiteral("modes")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (modes.contains(QStringLiteral("offscreen"))) {
        runMode(QStringLiteral("offscreen"), probes, offscreen, rounds, goals);
    }
    if (modes.contains(QStringLiteral("xvfb"))) {
        QProcess xvfb;
        if (const auto display = startXvfb(xvfb)) {
            QProcessEnvironment x = env;
            x.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            x.insert(QStringLiteral("DISPLAY"), *display);
            runMode(QStringLiteral("xvfb (X server ") + *display + ")", probes, x, rounds, goals);
        } else {
            std::fprintf(stderr, "bench_startup: Xvfb did not start; the xvfb mode is left out\n");
            xvfb.terminate();
            xvfb.waitForFinished(5000);
            return 2;
        }
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    return goals.Finish();
}
