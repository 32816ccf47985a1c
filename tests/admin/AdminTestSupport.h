#pragma once

// Runs molvar-admin as a person or a script would: a process of its own, no display and no Qt platform named,
// standard input no terminal; and writes the settings files of the sites it works on.

#include "SettingsStore.h"
#include "SqlServerStandIn.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <ostream>

struct AdminRun
{
    int exitCode = -1;
    QString out;
    QString err;
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    std::string describe() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(exitCode).arg(out, err).toStdString();
    }
};

// Protected values of this test, and of the runs it starts, use a key file in dir.
inline void UseOwnProtectionKey(const QTemporaryDir &dir)
{
    ASSERT_TRUE(dir.isValid());
    qputenv("MOLVAR_PROTECTION_KEY", (dir.path() + QStringLiteral("/key/protection.key")).toLocal8Bit());
}

// The environment of a run: this test's (its key file for protected values), without a display or platform.
inline QProcessEnvironment AdminEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MOLVAR_SQL_PASSWORD",
                             "MOLVAR_FTP_PASSWORD", "MOLVAR_ADMIN_DEBUG"})
        env.remove(QString::fromLatin1(name));
    return env;
}

inline AdminRun RunAdmin(const QStringList &arguments, const QProcessEnvironment &env = AdminEnvironment(),
                         const QString &workingFolder = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(MOLVAR_ADMIN_PROGRAM), arguments);
    AdminRun run;
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("molvar-admin did not finish: ") + process.errorString();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Runs molvar-admin on a terminal of its own (a pseudo-terminal that script(1) makes), answering with `input`.
// Standard output and error both arrive in `out`, as a person would see them.
inline AdminRun RunAdminOnTerminal(const QStringList &arguments, const QByteArray &input,
                                   const QProcessEnvironment &env = AdminEnvironment())
{
    QString command = QStringLiteral("'%1'").arg(QStringLiteral(MOLVAR_ADMIN_PROGRAM));
    for (const QString &argument : arguments)
        command += QStringLiteral(" '") + QString(argument).replace(QLatin1Char('\''), QLatin1String("'\\''"))
            + QLatin1Char('\'');
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("script"), {QStringLiteral("-qefc"), command, QStringLiteral("/dev/null")});
    process.write(input);
    AdminRun run;
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("script did not finish");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).remove(QLatin1Char('\r'));
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Lines only the Qt library or a crash would print; a person never sees them from molvar-admin.
inline bool HasQtNoise(const AdminRun &run)
{
    static const QRegularExpression noise(
        QStringLiteral(
            R"(^(QObject|QSocket|QCoreApplication|QThread|QProcess|qt\.|This plugin|Could not|terminate called|Segmentation))"),
        QRegularExpression::MultilineOption);
    return noise.match(run.err).hasMatch() || noise.match(run.out).hasMatch();
}

// What a site's settings file holds beside the fields: the script server, and elements the window has no field for
// (AppUpdate1_UpdatePublicKey, AppUpdate1_UpdateFileURL, ...).
struct SiteExtras
{
    QString ftpServer;
    QString ftpUser;
    QString ftpPassword;
    bool ftpTls = false;
    QList<std::pair<QString, QString>> elements;
};

// The fields of a site whose SQL Server is `server`: its login, the master database, ZOS ID 12 and the database
// location `location`.
inline TSettingsFields StandInSiteFields(const SqlServerStandIn &server, const QString &location)
{
    TSettingsFields fields;
    fields.sqlServer = server.dataSource();
    fields.inlognaam = server.user();
    fields.paswoord = server.password();
    fields.database = QStringLiteral("master");
    fields.zosId = QStringLiteral("12");
    fields.locatieDatabase = location;
    return fields;
}

// Writes a site's settings file in folder as the tool writes it: the fields (passwords and PIN code protected
// for this user), and the extras.
inline QString WriteSiteSettings(const QString &folder, const TSettingsFields &fields, const SiteExtras &extras = {})
{
    QDir().mkpath(folder);
    if (!extras.elements.isEmpty()) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n";
        for (const auto &[name, value] : extras.elements)
            xml += "    <" + name.toLatin1() + ">" + value.toHtmlEscaped().toLatin1() + "</" + name.toLatin1()
                + ">\r\n";
        xml += "  </Hoofdscherm>\r\n</Configuration>\r\n";
        QFile file(QDir(folder).filePath(QLatin1String(TSettingsStore::FileName)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
    }
    TSettingsStore store(folder);
    store.read();
    TSettingsFields applied = fields;
    store.apply(applied);
    if (!extras.ftpServer.isEmpty())
        store.setFtpSettings(extras.ftpServer, extras.ftpUser, extras.ftpPassword);
    store.setFtpTls(extras.ftpTls);
    EXPECT_TRUE(store.collect(fields));
    EXPECT_TRUE(store.write());
    return store.filePath();
}

// Changes a site's settings file as the tool would: read, applied, changed by `change`, collected and written.
template<typename Change> void ChangeSiteSettings(const QString &folder, Change change)
{
    TSettingsStore store(folder);
    store.read();
    TSettingsFields fields;
    store.apply(fields);
    change(store);
    ASSERT_TRUE(store.collect(fields));
    ASSERT_TRUE(store.write());
}

inline QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
