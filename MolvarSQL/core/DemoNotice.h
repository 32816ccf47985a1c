#pragma once

#include <QString>

// The line that tells the user that this run of the tool works against the local demo environment of
// scripts/run.sh (SQL Server stand-in, script server, update server on this machine), not against real servers.
// The demo script sets the environment variable MOLVAR_DEMO to that line; the tool only shows it (first line in
// "Logboek" and in the status bar when the window is first shown) and never acts on it. Empty when the variable
// is not set: an ordinary run shows nothing. Only the first line of the value is taken, control characters
// dropped, at most 200 characters.
QString DemoNotice();
