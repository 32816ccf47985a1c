// The update manifest reader and the rules applied to its values: any bytes read as a section; a download's file
// name taken from a URL in it is either refused or names a file directly inside the download folder.

#include "FuzzSupport.h"

#include "UpdateRules.h"

namespace {

bool namesAFileInsideItsFolder(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\'))
        return false;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes = fuzzBytes(data, size);
    for (const QString &section : {UpdateSectionFor(QStringLiteral("/opt/molvar/MolvarSQL")), QStringLiteral("")}) {
        const TUpdateManifest manifest = TUpdateManifest::Read(bytes, section);
        FUZZ_CHECK(manifest.SectionFound() || manifest.Values().isEmpty());
        for (auto it = manifest.Values().cbegin(); it != manifest.Values().cend(); ++it) {
            FUZZ_CHECK(it.key() == it.key().toLower());
            FUZZ_CHECK(manifest.Value(it.key()) == it.value());
            const QString name = FileNameFromURL(it.value());
            FUZZ_CHECK(!UnsafeFileNameReason(name).isEmpty() || namesAFileInsideItsFolder(name));
            FUZZ_CHECK(CompareVersions(it.value(), it.value()) == 0);
            const int ab = CompareVersions(it.key(), it.value());
            const int ba = CompareVersions(it.value(), it.key());
            FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
        }
    }
    (void)DecodeUpdateText(bytes);
    return 0;
}
