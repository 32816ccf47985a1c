#include "AdminCommand.h"

void AddUpdateCommands(QList<TAdminCommand *> &) { }
