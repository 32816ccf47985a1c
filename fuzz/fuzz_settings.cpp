// The settings file reader: any bytes either parse or are refused; what parses writes out a file that reads back,
// and from the second writing on the bytes stay the same. (The first may differ once: a carriage return inside an
// instruction or comment is written as it was read and comes back as a line feed, as XML reads line ends.)

#include "FuzzSupport.h"

#include "SettingsDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString error;
    const std::optional<TSettingsDocument> document = TSettingsDocument::parse(fuzzBytes(data, size), &error);
    if (!document) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    const QByteArray written = document->serialize();
    QString againError;
    const std::optional<TSettingsDocument> again = TSettingsDocument::parse(written, &againError);
    if (!again) {
        std::fprintf(stderr, "written file does not read back: %s\n%s\n", qPrintable(againError), written.constData());
        FUZZ_CHECK(again.has_value());
    }
    FUZZ_CHECK((again->root() == nullptr) == (document->root() == nullptr));
    const QByteArray second = again->serialize();
    if (second != written) {
        const std::optional<TSettingsDocument> third = TSettingsDocument::parse(second);
        FUZZ_CHECK(third.has_value());
        FUZZ_CHECK(third->serialize() == second);
    }
    return 0;
}
