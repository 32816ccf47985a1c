// molvar-admin against its references, each run as a whole process, side by side in one run:
//   start-up:    "molvar-admin --help" against a bare QCoreApplication program that prints one line;
//   scripts run: "molvar-admin scripts run --yes" of one upgrade script on the SQL Server stand-in against the same
//                requests sent through FreeTDS's tsql (read the version, the script, the stamp, read it again).
// Odd rounds start the product first, even rounds the reference. Prints medians, minimum and maximum, and ratios.
#include "ADOCommand.h"
#include "ADOConnection.h"
#include "ConnectionString.h"
#include "Goal.h"
#include "ScriptRun.h"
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

namespace {

void execute(const SqlServerStandIn &server, const QString &database, const QString &sql)
{
    TADOConnection connection;
    connection.setConnectionString(
        BuildConnectionString({server.password(), server.user(), database, server.dataSource()}));
    TADOCommand command;
    command.setConnection(&connection);
    command.setCommandText(sql);
    command.Execute();
}

// An upgrade script of the usual kind: a table made, filled and changed, then dropped again so that every round
// starts alike.
QByteArray upgradeScript()
{
    QByteArray script = "CREATE TABLE bench_tarieven (tar_id int NOT NULL PRIMARY KEY, tar_naam varchar(40) NULL, "
                        "tar_prijs decimal(10,2) NULL);\r\n";
    for (int i = 1; i <= 200; ++i)
        script += "INSERT INTO bench_tarieven (tar_id, tar_naam, tar_prijs) VALUES (" + QByteArray::number(i)
            + ", 'Tarief " + QByteArray::number(i) + "', " + QByteArray::number(i) + ".50);\r\n";
    script += "UPDATE bench_tarieven SET tar_prijs = tar_prijs * 2 WHERE tar_id > 100;\r\n";
    script += "DROP TABLE bench_tarieven;\r\n";
    return script;
}

void row(GoalBoard &goals, const char *measure, const Timing &product, const Timing &reference, const Goal &goal)
{
    std::printf("| %s | %.1f ms (%.1f-%.1f) | %.1f ms (%.1f-%.1f) | %.2fx | %s |\n", measure, product.median(),
                product.min(), product.max(), reference.median(), reference.min(), reference.max(),
                product.median() / reference.median(),
                goals.Judge(measure, product.median(), reference.median(), goal).c_str());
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
    execute(server, QStringLiteral("master"), QStringLiteral("CREATE DATABASE MOLVAR_12"));
    execute(server, QStringLiteral("MOLVAR_12"),
            QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY KEY, "
                           "dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\nINSERT INTO "
                           "DatabaseInstellingen (dat_versie, dat_datum) VALUES ('4.2.5', '2024-01-02 03:04:05')"));

    // The site: its settings file as the tool writes it (the password protected) and its script folder.
    const QString folder = dir.path() + QStringLiteral("/site/");
    QDir().mkpath(folder + QStringLiteral("SQLOnlineScripts"));
    TSettingsFields fields;
    fields.sqlServer = server.dataSource();
    fields.inlognaam = server.user();
    fields.paswoord = server.password();
    fields.database = QStringLiteral("master");
    fields.zosId = QStringLiteral("12");
    fields.locatieDatabase = folder + QStringLiteral("Databases");
    TSettingsStore store(folder);
    store.read();
    TSettingsFields applied = fields;
    store.apply(applied);
    store.collect(fields);
    store.write();

    const QByteArray script = upgradeScript();
    const QString scriptPath = folder + QStringLiteral("SQLOnlineScripts/4-2-6.sql");
    const QByteArray tsqlInput = "select dat_versie from DatabaseInstellingen where dat_id=1\ngo\n" + script
        + "\ngo\nupdate DatabaseInstellingen set dat_datum=getdate(), dat_versie='4.2.6' where dat_id=1\ngo\n"
          "select dat_versie from DatabaseInstellingen where dat_id=1\ngo\nexit\n";
    const QStringList tsqlArguments {QStringLiteral("-H"),           QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                     QString::number(server.port()), QStringLiteral("-U"),        server.user(),
                                     QStringLiteral("-P"),           server.password(),           QStringLiteral("-D"),
                                     QStringLiteral("MOLVAR_12")};
    const auto prepare = [&] {
        execute(server, QStringLiteral("MOLVAR_12"),
                QStringLiteral("UPDATE DatabaseInstellingen SET dat_versie = '4.2.5' WHERE dat_id = 1"));
        QFile file(scriptPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(scriptPath));
            std::exit(1);
        }
    };
    // Each run must have done the work: the database stands at the script's version afterwards.
    const auto stamped = [&](const char *who) {
        const QString version = ReadDatabaseVersion(
            BuildConnectionString({server.password(), server.user(), QStringLiteral("MOLVAR_12"), server.dataSource()}),
            15);
        if (version != QLatin1String("4.2.6")) {
            std::fprintf(stderr, "%s left the database at version %s\n", who, qPrintable(version));
            std::exit(1);
        }
    };
    const auto admin = [&] {
        prepare();
        const double ms = RunTimed(QStringLiteral(ADMIN_PROGRAM),
                                   {QStringLiteral("scripts"), QStringLiteral("run"), QStringLiteral("--yes"),
                                    QStringLiteral("--settings"), store.filePath()},
                                   {}, env)
                              .ms;
        if (QFile::exists(scriptPath)) {
            std::fprintf(stderr, "molvar-admin left the script: it did not run\n");
            std::exit(1);
        }
        stamped("molvar-admin");
        return ms;
    };
    const auto tsql = [&] {
        prepare();
        const double ms = RunTimed(QStringLiteral("tsql"), tsqlArguments, tsqlInput, env).ms;
        stamped("tsql");
        return ms;
    };
    const auto help = [&] {
        return RunTimed(QStringLiteral(ADMIN_PROGRAM), {QStringLiteral("--help")}, {}, env).ms;
    };
    const auto bare = [&] {
        return RunTimed(QStringLiteral(BARE_PROGRAM), {}, {}, env).ms;
    };

    // One uncounted run of each, so that no round pays for cold caches alone.
    admin();
    tsql();
    help();
    bare();
    Timing adminRun, tsqlRun, helpRun, bareRun;
    for (int round = 1; round <= rounds; ++round) {
        if (round % 2) {
            adminRun.ms << admin();
            tsqlRun.ms << tsql();
            helpRun.ms << help();
            bareRun.ms << bare();
        } else {
            tsqlRun.ms << tsql();
            adminRun.ms << admin();
            bareRun.ms << bare();
            helpRun.ms << help();
        }
    }
    std::printf("%d rounds, medians (minimum-maximum), whole processes\n\n", rounds);
    std::printf("| measure | molvar-admin | reference | ratio | goal |\n|---|---|---|---|---|\n");
    GoalBoard goals;
    row(goals, "scripts run of one script vs tsql", adminRun, tsqlRun, Goal::RatioAtMost(1.3));
    row(goals, "--help vs bare QCoreApplication line", helpRun, bareRun, Goal::RatioAtMost(1.5));
    return goals.Finish();
}
