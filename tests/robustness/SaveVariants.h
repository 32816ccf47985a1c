#pragma once

// The two contents the crash-safety test alternates between: large enough that a save takes a while, different
// in size and in every value, so a half-written or mixed file can never pass for either.

#include "SettingsFields.h"
#include "TransferFile.h"

#include <QString>

namespace SaveVariants {

inline QString filler(QChar c, int count)
{
    return QString(count, c) + QStringLiteral("|end");
}

inline TSettingsFields settings(int variant)
{
    TSettingsFields f;
    const bool a = variant == 0;
    f.sqlServer = a ? QStringLiteral("srv-a\\SQLEXPRESS") : QStringLiteral("srv-b,1533");
    f.inlognaam = a ? QStringLiteral("beheerder-a") : QStringLiteral("sa");
    f.paswoord = a ? QStringLiteral("Geheim;A") : QStringLiteral("Ander'B\"");
    f.database = a ? QStringLiteral("master") : QStringLiteral("MOLVAR_7");
    f.zosId = a ? QStringLiteral("12") : QStringLiteral("7");
    f.pincode = a ? QStringLiteral("0042") : QStringLiteral("9999");
    f.locatieDatabase = a ? filler(u'a', 400000) : filler(u'b', 250000);
    f.btwNummer = a ? QStringLiteral("BE0123.456.789") : QStringLiteral("NL123456789B01");
    f.updates = a;
    return f;
}

inline TTransferSettings transfer(int variant)
{
    const TSettingsFields f = settings(variant);
    return {f.sqlServer, f.inlognaam, f.paswoord, f.database, f.zosId, f.pincode, f.locatieDatabase, f.btwNummer};
}

} // namespace SaveVariants
