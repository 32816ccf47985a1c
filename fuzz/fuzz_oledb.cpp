// The OLE DB connection-string parser and its translation for the ODBC driver: any text either translates into a
// string the driver and the driver manager both read as intended (checked inside toOdbc) or is refused with a
// message (a malformed string, a port that is no number, a value that cannot be passed safely).

#include "FuzzSupport.h"

#include "DatabaseError.h"
#include "OleDbConnectionString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    try {
        const TOleDbConnectionString parsed(text);
        for (const QString &key : parsed.keys())
            FUZZ_CHECK(parsed.contains(key));
        const TOleDbConnectionString::DataSource source = parsed.dataSource();
        FUZZ_CHECK(source.port >= 0 && source.port <= 65535);
        for (const auto braces : {TOdbcSettings::Braces::Doubled, TOdbcSettings::Braces::Undoubled}) {
            TOdbcSettings settings;
            settings.driver = QStringLiteral("FreeTDS");
            settings.braces = braces;
            try {
                FUZZ_CHECK(!parsed.toOdbc(settings).isEmpty());
            } catch (const EDatabaseError &) { }
        }
    } catch (const EDatabaseError &error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
