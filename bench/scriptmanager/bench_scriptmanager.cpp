// The script manager against a local FTP server, side by side with the curl command line tool:
//
//   login plus the listing of a root with 5,000 entries, through the window's own path (VerbindenClick: log in,
//   change to "/", list, apply the listing rule, fill the sorted list), against curl changing to "/" and listing
//   the same root;
//
//   fetching five scripts of 1 MiB each (log in and one "Ophalen" batch) against one curl command making the same
//   requests over one connection: the listing of "/" at the login, then each script followed by the listing of
//   "/" that the batch makes after every fetch.
//
// Both in passive and in active mode (the window's check box, curl's -P). Usage: bench_scriptmanager [rounds]
// (default 7). Prints the median of each measure and the ratio to curl.
#include "BenchSupport.h"
#include "FMolvarFTP.h"
#include "FileControls.h"
#include "FtpClient.h"
#include "FtpServer.h"
#include "Goal.h"
#include "Hoofdscherm.h"
#include "ListingRule.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"
#include "System.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    BenchProgram program;

    FtpServer listing;
    putListingRoot(listing);
    FtpServer fetching;
    putFetchRoot(fetching);
    if (!listing.start() || !fetching.start()) {
        std::fprintf(stderr, "cannot start the FTP server: %s%s\n", qPrintable(listing.errorString()),
                     qPrintable(fetching.errorString()));
        return 1;
    }

    THoofdscherm main;
    main.show();
    QApplication::processEvents();
    const QString scriptFolder = TSystem::ProgramFolder() + QStringLiteral("SQLOnlineScripts");
    QTemporaryDir curlFolder;

    struct Measures
    {
        std::vector<double> oursList, curlList, oursFetch, curlFetch;
    };
    Measures modes[2]; // passive, active
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        for (int mode = 0; mode < 2 && ok; ++mode) {
            const bool passive = mode == 0;
            Measures &m = modes[mode];
            const QStringList curlMode
                = passive ? QStringList() : QStringList {QStringLiteral("-P"), QStringLiteral("-")};

            // Listing
            main.SettingsStore().setFtpSettings(listing.server(), listing.user(), listing.password());
            {
                TFMolvarFTP window(main);
                window.show();
                window.Passive->setChecked(passive);
                m.oursList.push_back(timeMs([&] { window.VerbindenClick(); }));
                ok = ok && window.SQLBestandenFTP->count() == kListingEntries;
                window.VerbrekenClick();
            }
            // "%2F": curl changes to "/" as the window does, then lists it.
            const QString root = QStringLiteral("ftp://%1/%2F/").arg(listing.server());
            m.curlList.push_back(timeMs([&] {
                ok = ok
                    && runCurl(listing,
                               curlMode + QStringList {QStringLiteral("-o"), QStringLiteral("/dev/null"), root});
            }));

            // Fetching
            main.SettingsStore().setFtpSettings(fetching.server(), fetching.user(), fetching.password());
            clearFolder(scriptFolder);
            {
                TFMolvarFTP window(main);
                window.show();
                window.Passive->setChecked(passive);
                m.oursFetch.push_back(timeMs([&] {
                    window.VerbindenClick();
                    window.OphalenBestandClick();
                }));
                ok = ok && window.OverzichtBestanden->count() == kScripts;
                window.close();
            }
            clearFolder(curlFolder.path());
            // The window's requests: list "/" at the login, then each script and the listing of "/" after it.
            const QString fetchRoot = QStringLiteral("ftp://%1/%2F/").arg(fetching.server());
            const QStringList listRoot {fetchRoot, QStringLiteral("-o"), QStringLiteral("/dev/null")};
            QStringList args = curlMode + listRoot;
            for (int i = 1; i <= kScripts; ++i) {
                args << fetchRoot + QStringLiteral("9-1-0-%1.sql").arg(i) << QStringLiteral("-o")
                     << QDir(curlFolder.path()).filePath(QStringLiteral("%1.sql").arg(i));
                args += listRoot;
            }
            m.curlFetch.push_back(timeMs([&] { ok = ok && runCurl(fetching, args); }));
        }
    }
    if (!ok) {
        std::fprintf(stderr, "a round did not do the full work; no figures\n");
        return 1;
    }

    // The tool's own share of the listing path: the listing rule and the sort over the 5,000 lines.
    std::vector<double> rule;
    {
        TFtpClient client;
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(listing.port());
        client.setUsername(listing.user());
        client.setPassword(listing.password());
        client.setPassive(true);
        client.Connect();
        client.ChangeDir(QStringLiteral("/"));
        const QStringList lines = client.List();
        client.Disconnect();
        for (int i = 0; i < 20; ++i)
            rule.push_back(timeMs([&] {
                QStringList offered
                    = ListingRule::ScriptsOnOffer(lines, QString(), [](const QString &) { return false; });
                ListingRule::SortInListOrder(offered);
            }));
    }

    std::printf("Script manager against a local FTP server (pyftpdlib), %d rounds, medians\n\n", rounds);
    std::printf("| %-52s | %10s | %10s | %7s | %-18s |\n", "measure", "tool (ms)", "curl (ms)", "ratio", "goal");
    std::printf("|%s|%s|%s|%s|%s|\n", "------------------------------------------------------", "------------",
                "------------", "---------", "--------------------");
    GoalBoard goals;
    auto row = [&goals](const char *what, double ours, double theirs) {
        std::printf("| %-52s | %10.1f | %10.1f | %6.2fx | %-18s |\n", what, ours, theirs, ours / theirs,
                    goals.Judge(what, ours, theirs, Goal::RatioAtMost(1.2)).c_str());
    };
    row("passive: login + listing of 5,000 entries", median(modes[0].oursList), median(modes[0].curlList));
    row("passive: login + fetching 5 scripts of 1 MiB", median(modes[0].oursFetch), median(modes[0].curlFetch));
    row("active: login + listing of 5,000 entries", median(modes[1].oursList), median(modes[1].curlList));
    row("active: login + fetching 5 scripts of 1 MiB", median(modes[1].oursFetch), median(modes[1].curlFetch));
    std::printf("\nof which the listing rule and the sort of 5,000 lines: %.1f ms\n", median(rule));
    return goals.Finish();
}
