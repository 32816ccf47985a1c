#pragma once

#include <QString>
#include <QStringList>

// A statement batch as one command text: every line followed by CR LF, the last one included.
QString BatchText(const QStringList &lines);
