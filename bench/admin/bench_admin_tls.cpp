// The SQL Server connection's encryption, whole processes side by side in one run:
//   required:    "molvar-admin test" with the encryption "Verplicht" (the tests' authority as the site's own)
//                against tsql with the same checks in a freetds.conf section (encryption = require, ca file, check
//                certificate hostname), both only connecting and logging in;
//   TLS cost:    "molvar-admin test" with "Verplicht" against "Standaard" (the driver's request: only the login
//                encrypted), the milliseconds that the whole-session TLS and its checks add to a connection test;
//   start-up:    "molvar-admin test" with "Verplicht" against "molvar-admin --help", the part that is not start-up.
// Odd rounds start the product first, even rounds the reference. Prints medians, minimum and maximum, and ratios.
#include "Goal.h"
#include "SettingsStore.h"
#include "SqlServerStandIn.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// A row without a goal gives its figures only (goalText says what they are for, or nothing).
void row(GoalBoard &goals, const char *measure, const Timing &product, const Timing &reference,
         const std::optional<Goal> &goal, const char *goalText = "")
{
    const std::string verdict
        = goal ? goals.Judge(measure, product.median(), reference.median(), *goal) : std::string(goalText);
    std::printf("| %s | %.1f ms (%.1f-%.1f) | %.1f ms (%.1f-%.1f) | %.2fx, %+.1f ms | %s |\n", measure,
                product.median(), product.min(), product.max(), reference.median(), reference.min(), reference.max(),
                product.median() / reference.median(), product.median() - reference.median(), verdict.c_str());
}

QString settingsFile(const QString &folder, const SqlServerStandIn &server, TSqlEncryption encryption)
{
    QDir().mkpath(folder);
    TSettingsFields fields;
    fields.sqlServer = server.dataSource();
    fields.inlognaam = server.user();
    fields.paswoord = server.password();
    fields.database = QStringLiteral("master");
    fields.sqlVersleuteling = encryption;
    if (encryption == TSqlEncryption::Verplicht)
        fields.sqlCertificaatautoriteit = server.caFile();
    TSettingsStore store(folder);
    store.read();
    TSettingsFields applied = fields;
    store.apply(applied);
    store.collect(fields);
    store.write();
    return store.filePath();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = RoundsOption(app.arguments());
    QTemporaryDir dir;
    const QProcessEnvironment env = BenchEnvironment(dir);

    SqlServerStandIn server;
    if (!server.start()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString required
        = settingsFile(dir.path() + QStringLiteral("/verplicht/"), server, TSqlEncryption::Verplicht);
    const QString standard
        = settingsFile(dir.path() + QStringLiteral("/standaard/"), server, TSqlEncryption::Standaard);

    // tsql's side: the same checks, as FreeTDS takes them, from a section of a freetds.conf of the benchmark's own.
    const QString conf = dir.path() + QStringLiteral("/freetds.conf");
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QStringLiteral("[bench]\n\thost = 127.0.0.1\n\tport = %1\n\ttds version = 7.4\n\t"
                                     "encryption = require\n\tca file = %2\n\tcheck certificate hostname = yes\n")
                          .arg(server.port())
                          .arg(server.caFile())
                          .toUtf8())
            < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(conf));
        return 1;
    }
    file.close();
    QProcessEnvironment tsqlEnv = env;
    tsqlEnv.insert(QStringLiteral("FREETDSCONF"), conf);

    const auto admin = [&](const QString &settings, const QByteArray &expected) {
        return RunTimed(QStringLiteral(ADMIN_PROGRAM), {QStringLiteral("test"), QStringLiteral("--settings"), settings},
                        {}, env, expected)
            .ms;
    };
    const auto adminRequired = [&] {
        return admin(required, "de hele sessie is versleuteld");
    };
    const auto adminStandard = [&] {
        return admin(standard, "Database met succes geopend");
    };
    const auto tsql = [&] {
        return RunTimed(QStringLiteral("tsql"),
                        {QStringLiteral("-S"), QStringLiteral("bench"), QStringLiteral("-U"), server.user(),
                         QStringLiteral("-P"), server.password()},
                        "exit\n", tsqlEnv, "1>")
            .ms;
    };

    // molvar-admin's start-up alone (Qt, its libraries, the command table), which every one of its runs pays.
    const auto help = [&] {
        return RunTimed(QStringLiteral(ADMIN_PROGRAM), {QStringLiteral("--help")}, {}, env, "molvar-admin").ms;
    };

    adminRequired();
    adminStandard();
    tsql();
    help();
    Timing requiredRun, standardRun, tsqlRun, helpRun;
    for (int round = 1; round <= rounds; ++round) {
        if (round % 2) {
            requiredRun.ms << adminRequired();
            tsqlRun.ms << tsql();
            standardRun.ms << adminStandard();
            helpRun.ms << help();
        } else {
            helpRun.ms << help();
            tsqlRun.ms << tsql();
            standardRun.ms << adminStandard();
            requiredRun.ms << adminRequired();
        }
    }
    std::printf("%d rounds, medians (minimum-maximum), whole processes\n\n", rounds);
    std::printf("| measure | molvar-admin | reference | ratio, difference | goal |\n|---|---|---|---|---|\n");
    GoalBoard goals;
    row(goals, "test under \"Verplicht\" vs tsql with the same freetds.conf checks", requiredRun, tsqlRun,
        Goal::RatioAtMost(1.2));
    row(goals, "test under \"Verplicht\" vs \"Standaard\" (what TLS adds)", requiredRun, standardRun, {}, "in ms");
    row(goals, "test under \"Verplicht\" vs molvar-admin --help (start-up)", requiredRun, helpRun, {});
    return goals.Finish();
}
