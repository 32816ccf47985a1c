// verinfo FILE...: prints the version information of program files as Key=Value lines.
//
// With more than one file, each file's lines follow a header line "==> FILE <==". A file whose version
// information cannot be read is reported on stderr; the exit code is then 1 (2 for a usage error).

#include "VerInfo.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList files = QCoreApplication::arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);

    if (!files.isEmpty() && (files.first() == u"-h"_s || files.first() == u"--help"_s)) {
        out << "Usage: verinfo FILE...\nPrints the version information of each program file as Key=Value lines.\n";
        return 0;
    }
    if (!files.isEmpty() && files.first() == u"--"_s)
        files.removeFirst();
    if (files.isEmpty()) {
        err << "Usage: verinfo FILE...\n";
        return 2;
    }

    TVerInfo verInfo;
    int status = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        if (files.size() > 1)
            out << (i > 0 ? "\n" : "") << "==> " << file << " <==\n";
        verInfo.setFileName(file);
        verInfo.ReadInfo();
        for (const QString &line : verInfo.Infos())
            out << line << '\n';
        out.flush();
        if (verInfo.LastError() != TVerInfo::NoError) {
            err << "verinfo: " << file << ": " << TVerInfo::ErrorText(verInfo.LastError()) << " (LastError "
                << verInfo.LastError() << ")\n";
            err.flush();
            status = 1;
        }
    }
    return status;
}
