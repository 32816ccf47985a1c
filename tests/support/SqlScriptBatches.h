#pragma once

#include <QString>
#include <QStringList>

// Cuts a script into the batches a client tool (sqlcmd, the management tools) would send: a line that holds only
// GO (any case, optionally followed by a repeat count and a "--" comment) ends a batch; GO is never sent to the
// server, which would reject it as a syntax error. Lines keep their breaks; empty batches are left out, and a
// batch followed by "GO n" appears n times.
//
// For tests that want to run a multi-batch script; the product sends its command texts whole.
QStringList splitSqlBatches(const QString &script);
