// The listing-line name rule of the script manager: any listing lines give names; every name offered for download
// is safe (a file directly inside the local script folder) and newer than the version key.

#include "FuzzSupport.h"

#include "ListingRule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    // The first line is the version key, the others the listing.
    QStringList lines = text.split(u'\n');
    const QString key = lines.takeFirst();
    for (QString &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        (void)ListingRule::IsHeader(line);
        const QString name = ListingRule::NameOf(line);
        FUZZ_CHECK(!name.contains(u' '));
    }
    const QStringList offered = ListingRule::ScriptsOnOffer(lines, key, [](const QString &) { return false; });
    for (const QString &name : offered) {
        FUZZ_CHECK(ListingRule::IsSafeName(name));
        FUZZ_CHECK(!name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\'));
        FUZZ_CHECK(ListingRule::IsNewer(name, key));
    }
    QStringList sorted = offered;
    std::sort(sorted.begin(), sorted.end(), ListingRule::ListOrderLess);
    for (qsizetype i = 1; i < sorted.size(); ++i)
        FUZZ_CHECK(!ListingRule::ListOrderLess(sorted.at(i), sorted.at(i - 1)));
    return 0;
}
