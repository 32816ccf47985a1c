// The script manager's protections against the cost they add, side by side in one run:
//
//   FTP over TLS: login plus the listing of a root with 5,000 entries through the window's own path (the setting
//   "Versleutelde verbinding (FTPS) vereisen", the site's authority named by MOLVAR_FTPS_CA_FILE), and login plus
//   five 1 MiB scripts in one "Ophalen" batch, against curl over FTPS (--ssl-reqd --cacert) doing the same
//   requests on the same files (the listing of "/" at the login and after every fetch, as the batch makes them,
//   over one connection). Passive data connections (with libcurl 7.87/7.88 the tool's FTPS is passive
//   always, and curl's active FTPS hangs there).
//
//   Signature check: verifying a 10 MiB script against its signature file (what "Script uitvoeren" adds before
//   its question), against fetching the same script over plain FTP on loopback (on a connection already logged
//   in, and with the login).
//
// Usage: bench_scriptsecurity [rounds] (default 7). Prints medians and ratios; goals 1.2x curl and 10 %.
#include "BenchSupport.h"
#include "FMolvarFTP.h"
#include "FileControls.h"
#include "FtpClient.h"
#include "FtpServer.h"
#include "Goal.h"
#include "Hoofdscherm.h"
#include "ScriptSignature.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "System.h"
#include "TestCertificates.h"
#include "UpdateSignature.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

namespace {

constexpr int kLargeScript = 10 << 20;

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    BenchProgram program;

    TestCertificates certificates;
    if (!certificates.make()) {
        std::fprintf(stderr, "%s\n", qPrintable(certificates.errorString()));
        return 1;
    }
    const QString ca = certificates.certificate(QStringLiteral("ca"));
    qputenv("MOLVAR_FTPS_CA_FILE", ca.toLocal8Bit());
    FtpServer::Options tls;
    tls.tlsCertificate = certificates.certificate(QStringLiteral("server"));
    tls.tlsKey = certificates.key(QStringLiteral("server"));

    FtpServer listing(tls);
    putListingRoot(listing);
    FtpServer fetching(tls);
    putFetchRoot(fetching);
    FtpServer plain;
    QByteArray large(kLargeScript, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('A' + (i * 7) % 26);
    plain.putFile(QStringLiteral("9-2-0-0.sql"), large);
    if (!listing.start() || !fetching.start() || !plain.start()) {
        std::fprintf(stderr, "cannot start the FTP servers: %s%s%s\n", qPrintable(listing.errorString()),
                     qPrintable(fetching.errorString()), qPrintable(plain.errorString()));
        return 1;
    }

    THoofdscherm main;
    main.show();
    QApplication::processEvents();
    main.SettingsStore().setFtpTls(true);
    const QString scriptFolder = TSystem::ProgramFolder() + QStringLiteral("SQLOnlineScripts");
    QTemporaryDir work;
    const QStringList curlTls {QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), ca};

    // The signed 10 MiB script, and where its fetched copies go.
    const TSigningKeys keys = GenerateSigningKeys();
    const QString publicKey = QString::fromLatin1(keys.publicKey.toBase64());
    const QString signedScript = QDir(work.path()).filePath(QStringLiteral("9-2-0-0.sql"));
    {
        QFile file(signedScript);
        file.open(QIODevice::WriteOnly);
        file.write(large);
    }
    TScriptSignatureFile {QStringLiteral("9-2-0-0.sql"),
                          SignScriptFile(keys.secretKey, QStringLiteral("9-2-0-0.sql"), signedScript)}
        .write(ScriptSignaturePath(signedScript));
    const QString fetchedCopy = QDir(work.path()).filePath(QStringLiteral("fetched.sql"));

    std::vector<double> oursList, curlList, oursFetch, curlFetch, verify, fetchLarge, loginFetchLarge;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        main.SettingsStore().setFtpSettings(listing.server(), listing.user(), listing.password());
        {
            TFMolvarFTP window(main);
            window.show();
            window.Passive->setChecked(true);
            oursList.push_back(timeMs([&] { window.VerbindenClick(); }));
            ok = ok && window.SQLBestandenFTP->count() == kListingEntries;
            window.VerbrekenClick();
        }
        curlList.push_back(timeMs([&] {
            ok = ok
                && runCurl(listing,
                           curlTls
                               + QStringList {QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                              QStringLiteral("ftp://%1/%2F/").arg(listing.server())});
        }));

        main.SettingsStore().setFtpSettings(fetching.server(), fetching.user(), fetching.password());
        clearFolder(scriptFolder);
        {
            TFMolvarFTP window(main);
            window.show();
            window.Passive->setChecked(true);
            oursFetch.push_back(timeMs([&] {
                window.VerbindenClick();
                window.OphalenBestandClick();
            }));
            ok = ok && window.OverzichtBestanden->count() == kScripts;
            window.close();
        }
        clearFolder(QDir(work.path()).filePath(QStringLiteral("curl")));
        QDir(work.path()).mkpath(QStringLiteral("curl"));
        // The window's requests: list "/" at the login, then each script and the listing of "/" after it.
        const QString fetchRoot = QStringLiteral("ftp://%1/%2F/").arg(fetching.server());
        const QStringList listRoot {fetchRoot, QStringLiteral("-o"), QStringLiteral("/dev/null")};
        QStringList args = curlTls + listRoot;
        for (int i = 1; i <= kScripts; ++i) {
            args << fetchRoot + QStringLiteral("9-1-0-%1.sql").arg(i) << QStringLiteral("-o")
                 << QDir(work.path()).filePath(QStringLiteral("curl/%1.sql").arg(i));
            args += listRoot;
        }
        curlFetch.push_back(timeMs([&] { ok = ok && runCurl(fetching, args); }));

        // The 10 MiB script: fetched over plain FTP on loopback, and its signature checked as the run does it
        // (the script's bytes read, then checked against the signature file beside it).
        TFtpClient client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(plain.port());
        client.setUsername(plain.user());
        client.setPassword(plain.password());
        client.setPassive(true);
        QFile::remove(fetchedCopy);
        double login = timeMs([&] {
            client.Connect();
            client.ChangeDir(QStringLiteral("/"));
            client.setTransferType(TFtpTransferType::Binary);
        });
        const double transfer = timeMs([&] { client.Get(QStringLiteral("9-2-0-0.sql"), fetchedCopy, true, false); });
        client.Disconnect();
        ok = ok && QFileInfo(fetchedCopy).size() == kLargeScript;
        fetchLarge.push_back(transfer);
        loginFetchLarge.push_back(login + transfer);
        verify.push_back(timeMs([&] {
            QFile file(signedScript);
            file.open(QIODevice::ReadOnly);
            const QByteArray bytes = file.readAll();
            ok = ok
                && !ScriptSignatureProblem(publicKey, QStringLiteral("9-2-0-0.sql"), bytes,
                                           ScriptSignaturePath(signedScript));
        }));
    }
    if (!ok) {
        std::fprintf(stderr, "a round did not do the full work; no figures\n");
        return 1;
    }

    std::printf("Script manager's protections on loopback (pyftpdlib), %d rounds, medians\n\n", rounds);
    std::printf("| %-56s | %10s | %10s | %7s | %-18s |\n", "measure", "tool (ms)", "ref. (ms)", "ratio", "goal");
    std::printf("|%s|%s|%s|%s|%s|\n", "----------------------------------------------------------", "------------",
                "------------", "---------", "--------------------");
    GoalBoard goals;
    auto row = [&goals](const char *what, double ours, double theirs, const Goal &goal) {
        std::printf("| %-56s | %10.1f | %10.1f | %6.2fx | %-18s |\n", what, ours, theirs, ours / theirs,
                    goals.Judge(what, ours, theirs, goal).c_str());
    };
    const Goal curlGoal = Goal::RatioAtMost(1.2);
    const Goal checkGoal = Goal::RatioAtMost(0.1);
    row("FTPS: login + listing of 5,000 entries vs curl", median(oursList), median(curlList), curlGoal);
    row("FTPS: login + fetching 5 scripts of 1 MiB vs curl", median(oursFetch), median(curlFetch), curlGoal);
    row("check 10 MiB signature vs fetching it (transfer)", median(verify), median(fetchLarge), checkGoal);
    row("check 10 MiB signature vs fetching it (with login)", median(verify), median(loginFetchLarge), checkGoal);
    return goals.Finish();
}
