// One run of the settings store as the tool makes it, in a process of its own (so a test can start it as another
// user): reads the settings file in FOLDER, applies it over empty fields, types NEW-PASWOORD into the password field
// when given, collects and writes. The key file is the one MOLVAR_PROTECTION_KEY names.
//
//   settings_run FOLDER [NEW-PASWOORD]
//
// Prints what the run saw, one "name=value" line each, line breaks in values written as "|": uid, paswoord,
// pincode, ftppaswoord, secrets-problem, unsealed-problem, written.
#include "SettingsStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

void print(const char *name, QString value)
{
    value.replace(u'\n', u'|');
    std::printf("%s=%s\n", name, value.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3)
        return 2;
    TSettingsStore store(QString::fromLocal8Bit(argv[1]));
    store.read();
    TSettingsFields fields;
    store.apply(fields);
    print("uid", QString::number(::geteuid()));
    print("paswoord", fields.paswoord);
    print("pincode", fields.pincode);
    print("ftppaswoord", store.ftpPaswoord());
    print("secrets-problem", store.secretsProblem());
    if (argc == 3)
        fields.paswoord = QString::fromLocal8Bit(argv[2]);
    store.collect(fields);
    print("unsealed-problem", store.unsealedProblem());
    print("written", store.write() ? QStringLiteral("1") : QStringLiteral("0"));
    return 0;
}
