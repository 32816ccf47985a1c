#pragma once

// What the script manager's benchmarks share: timing, medians, curl with the credentials on its standard input.
#include "FtpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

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
