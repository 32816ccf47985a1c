#pragma once

// What the script manager's benchmarks share: timing, medians, curl with the credentials on its standard input.
#include "FtpServer.h"
#include "ScriptedDialogs.h"
#include "System.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kListingEntries = 5000;
constexpr int kScripts = 5;
constexpr int kScriptSize = 1 << 20;

// The program folder of the benchmark's tool, and a dialog service that lets no dialog wait for a person.
struct BenchProgram
{
    QTemporaryDir folder;
    TScriptedDialogs dialogs;
    BenchProgram()
    {
        TSystem::setProgramFolder(folder.path());
        qputenv("MOLVAR_PROTECTION_KEY", (folder.path() + QStringLiteral("/key/protection.key")).toLocal8Bit());
    }
};

// A root of 5,000 small scripts to list.
void putListingRoot(const FtpServer &server)
{
    for (int i = 0; i < kListingEntries; ++i)
        server.putFile(QStringLiteral("9-0-%1-%2.sql").arg(i / 100).arg(i % 100, 2, 10, QLatin1Char('0')), "go\r\n");
}

// Five scripts of 1 MiB to fetch, 9-1-0-1.sql to 9-1-0-5.sql.
void putFetchRoot(const FtpServer &server)
{
    const QByteArray content(kScriptSize, 'x');
    for (int i = 1; i <= kScripts; ++i)
        server.putFile(QStringLiteral("9-1-0-%1.sql").arg(i), content);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs curl with the credentials on its standard input (never on the command line).
bool runCurl(const FtpServer &server, const QStringList &args)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               QStringList {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("--ipv4"), QStringLiteral("-K"),
                            QStringLiteral("-")}
                   + args);
    if (!curl.waitForStarted())
        return false;
    curl.write(QStringLiteral("user = \"%1:%2\"\n").arg(server.user(), server.password()).toUtf8());
    curl.closeWriteChannel();
    curl.waitForFinished(120000);
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return false;
    }
    return true;
}

void clearFolder(const QString &folder)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

} // namespace
