#pragma once

#include <QByteArray>
#include <QtGlobal>

// How many rounds a test that kills a process at random moments runs. The normal test run takes `normal` rounds
// (and may stop early when a time budget runs out); MOLVAR_KILL_ROUNDS=N asks for a long run of exactly N rounds,
// without a time budget:
//
//   MOLVAR_KILL_ROUNDS=1000 ctest --test-dir build -R 'tst_robust_crashsafe_save|tst_installer_kill' --timeout 0
struct TKillRounds
{
    int rounds;
    bool longRun;

    static TKillRounds fromEnvironment(int normal)
    {
        bool ok = false;
        const int asked = qEnvironmentVariableIntValue("MOLVAR_KILL_ROUNDS", &ok);
        if (ok && asked > 0)
            return {asked, true};
        return {normal, false};
    }
};
