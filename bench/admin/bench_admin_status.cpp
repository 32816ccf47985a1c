// "molvar-admin status" of one site against FreeTDS's tsql sending the same statements, each run as a whole process,
// side by side in one run. The statements tsql sends are those the stand-in logged from a status run, so both ask
// the server the same questions (the database and its files, the version record, the VAT number, the computed
// columns) over one session each. Odd rounds start molvar-admin first, even rounds tsql. Prints medians, minimum
// and maximum, the ratio, and whether the goal (at most 1.3x) is met; exits 1 when it is missed.
#include "Goal.h"
#include "SettingsStore.h"
#include "SiteDatabase.h"
#include "SqlServerStandIn.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kGoal = 1.3;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = RoundsOption(app.arguments());
    QTemporaryDir dir;
    const QProcessEnvironment env = BenchEnvironment(dir);

    const QString statementLog = dir.path() + QStringLiteral("/statements.jsonl");
    SqlServerStandIn server;
    server.setStatementLog(statementLog);
    if (!server.start()) {
        std::fprintf(stderr, "stand-in: %s\n", qPrintable(server.errorString()));
        return 2;
    }
    // The site database of the company tests (its computed columns are a courier company's) with a version record.
    try {
        BuildSiteDatabase(server, QStringLiteral("MOLVAR_12"));
        auto site = Connect(server, QStringLiteral("MOLVAR_12"));
        RunSql(*site,
               QStringLiteral("CREATE TABLE DatabaseInstellingen (dat_id int IDENTITY(1,1) NOT NULL PRIMARY "
                              "KEY, dat_versie varchar(10) NULL, dat_datum datetime NULL);\r\nINSERT INTO "
                              "DatabaseInstellingen (dat_versie, dat_datum) VALUES ('4.2.5', "
                              "'2024-01-02 03:04:05')"));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "site database: %s\n", e.what());
        return 2;
    }

    // The site: its settings file as the tool writes it (the password protected) and a few local scripts.
    const QString folder = dir.path() + QStringLiteral("/site/");
    QDir().mkpath(folder + QStringLiteral("SQLOnlineScripts"));
    for (const char *name : {"4-2-6.sql", "4-2-7.sql", "notities.sql"}) {
        QFile script(folder + QStringLiteral("SQLOnlineScripts/") + QLatin1String(name));
        if (!script.open(QIODevice::WriteOnly) || script.write("CREATE TABLE t (a int)\r\n") <= 0) {
            std::fprintf(stderr, "cannot write the script %s\n", name);
            return 2;
        }
    }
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

    const QStringList adminArguments {QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--settings"),
                                      store.filePath()};
    // One status run tells the statements, and shows that status reads the site whole.
    QFile::remove(statementLog);
    const QByteArray out = RunTimed(QStringLiteral(ADMIN_PROGRAM), adminArguments, {}, env).output;
    const QJsonObject state = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    if (state.value(QStringLiteral("business_type")).toString() != QLatin1String("courier")
        || state.value(QStringLiteral("version")).toString() != QLatin1String("4.2.5")) {
        std::fprintf(stderr, "status did not read the site: %s\n", out.constData());
        return 2;
    }
    QFile log(statementLog);
    if (!log.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no statement log\n");
        return 2;
    }
    QByteArray tsqlInput;
    int statements = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        tsqlInput
            += QJsonDocument::fromJson(line).object().value(QStringLiteral("text")).toString().toUtf8() + "\ngo\n";
        ++statements;
    }
    tsqlInput += "exit\n";
    const QStringList tsqlArguments {QStringLiteral("-H"),           QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                     QString::number(server.port()), QStringLiteral("-U"),        server.user(),
                                     QStringLiteral("-P"),           server.password(),           QStringLiteral("-D"),
                                     QStringLiteral("master")};

    const auto admin = [&] {
        return RunTimed(QStringLiteral(ADMIN_PROGRAM), adminArguments, {}, env).ms;
    };
    const auto tsql = [&] {
        return RunTimed(QStringLiteral("tsql"), tsqlArguments, tsqlInput, env).ms;
    };

    // One uncounted run of each, so that no round pays for cold caches alone.
    admin();
    tsql();
    Timing adminRun, tsqlRun;
    for (int round = 1; round <= rounds; ++round) {
        if (round % 2) {
            adminRun.ms << admin();
            tsqlRun.ms << tsql();
        } else {
            tsqlRun.ms << tsql();
            adminRun.ms << admin();
        }
    }
    std::printf("%d rounds, medians (minimum-maximum), whole processes; %d statements each over one session\n\n",
                rounds, statements);
    std::printf("| measure | molvar-admin | tsql | ratio | goal |\n|---|---|---|---|---|\n");
    GoalBoard goals;
    const char *measure = "status of one site vs tsql sending its statements";
    std::printf("| %s | %.1f ms (%.1f-%.1f) | %.1f ms (%.1f-%.1f) | %.2fx | %s |\n", measure, adminRun.median(),
                adminRun.min(), adminRun.max(), tsqlRun.median(), tsqlRun.min(), tsqlRun.max(),
                adminRun.median() / tsqlRun.median(),
                goals.Judge(measure, adminRun.median(), tsqlRun.median(), Goal::RatioAtMost(kGoal)).c_str());
    return goals.Finish();
}
