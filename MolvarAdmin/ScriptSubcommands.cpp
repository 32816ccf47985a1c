#include "AdminCommand.h"

void AddScriptCommands(QList<TAdminCommand *> &) { }
