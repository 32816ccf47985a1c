// molvar_mkverres: writes a program's version resource (the VS_VERSIONINFO structure) to a file at build time.
//
//   molvar_mkverres --output FILE --file-version 9.0.1.20 [--product-version V] [--file-os N] [--file-type N]
//                   [--file-subtype N] [--file-flags N] [--file-flags-mask N] [--translation LLLL:CCCC]
//                   [--string Key=Value]...
//
// Numbers take C notation (0x3F, 4). The strings are filed under the translation's code, e.g. "041304E4".

#include "VersionResource.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Ends the program with exit code 1. Because it never returns, callers go on after their checks
// without an else branch.
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "molvar_mkverres: %s\n", qPrintable(message));
    std::exit(1);
}

// Base 0 lets the prefix choose the notation: "0x3F" is 63 and "010" is octal 8. Text that does
// not fit an unsigned 32-bit number is refused; an option that was not given yields `fallback`.
quint32 number(const QCommandLineParser &parser, const QString &option, quint32 fallback)
{
    if (!parser.isSet(option))
        return fallback;
    bool ok = false;
    const quint32 value = parser.value(option).toUInt(&ok, 0);
    if (!ok)
        fail(u"--%1: not a number: %2"_s.arg(option, parser.value(option)));
    return value;
}

// "9.0.1.20" as the two 32-bit halves of a version: major.minor in the first, patch.build in the second.
std::pair<quint32, quint32> version(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.isEmpty() || parts.size() > 4)
        fail(u"not a version: %1"_s.arg(text));
    // Parts left out stay 0, so "9.0" means 9.0.0.0.
    quint16 values[4] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        // Each part must fit in 16 bits: 70000 is refused rather than cut off. An empty part, as
        // in "9..1", fails here too.
        values[i] = parts[i].toUShort(&ok, 10);
        if (!ok)
            fail(u"not a version: %1"_s.arg(text));
    }
    return {quint32(values[0]) << 16 | values[1], quint32(values[2]) << 16 | values[3]};
}

// `whole` serves only the error message. Exactly four characters are required because main() joins
// both texts into the string table's name; "409" would convert but make that name too short.
quint16 hexWord(QStringView text, const QString &whole)
{
    bool ok = false;
    const quint16 value = text.toUShort(&ok, 16);
    if (!ok || text.size() != 4)
        fail(u"--translation: expected LLLL:CCCC in hexadecimal, got %1"_s.arg(whole));
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Writes a VS_VERSIONINFO version resource."_s);
    parser.addHelpOption();
    parser.addOptions({
        {u"output"_s, u"File to write."_s, u"file"_s},
        {u"file-version"_s, u"File version, up to four parts."_s, u"version"_s},
        {u"product-version"_s, u"Product version (default: the file version)."_s, u"version"_s},
        {u"file-os"_s, u"Operating system field."_s, u"n"_s},
        {u"file-type"_s, u"File type field."_s, u"n"_s},
        {u"file-subtype"_s, u"File subtype field."_s, u"n"_s},
        {u"file-flags"_s, u"File flags."_s, u"n"_s},
        {u"file-flags-mask"_s, u"Mask of the valid file flags."_s, u"n"_s},
        {u"translation"_s, u"Language and code page, hexadecimal (default 0409:04B0)."_s, u"LLLL:CCCC"_s},
        {u"string"_s, u"A string of the string table; may be repeated."_s, u"Key=Value"_s},
    });
    // Handles --help and unknown options itself and ends the program for them, so the code below
    // runs only with options that were parsed successfully.
    parser.process(app);
    if (!parser.isSet(u"output"_s) || !parser.isSet(u"file-version"_s))
        fail(u"--output and --file-version are required"_s);

    // The signature and structure version keep their defaults, and the file date stays 0.
    TFixedFileInfo fixed;
    std::tie(fixed.FileVersionMS, fixed.FileVersionLS) = version(parser.value(u"file-version"_s));
    std::tie(fixed.ProductVersionMS, fixed.ProductVersionLS) = version(
        parser.isSet(u"product-version"_s) ? parser.value(u"product-version"_s) : parser.value(u"file-version"_s));
    fixed.FileOS = number(parser, u"file-os"_s, 0);
    fixed.FileType = number(parser, u"file-type"_s, 0);
    fixed.FileSubtype = number(parser, u"file-subtype"_s, 0);
    fixed.FileFlags = number(parser, u"file-flags"_s, 0);
    // The default mask covers all five flag bits that TVerInfo tests. With a mask of 0 it would
    // report every flag as clear, whatever --file-flags says.
    fixed.FileFlagsMask = number(parser, u"file-flags-mask"_s, 0x3F);

    const QString translationText = parser.isSet(u"translation"_s) ? parser.value(u"translation"_s) : u"0409:04B0"_s;
    const QStringList pair = translationText.split(u':');
    if (pair.size() != 2)
        fail(u"--translation: expected LLLL:CCCC in hexadecimal, got %1"_s.arg(translationText));
    const quint16 language = hexWord(pair[0], translationText);
    const quint16 codePage = hexWord(pair[1], translationText);
    // Language first, then code page, both little-endian: 0409:04B0 is stored as 09 04 B0 04.
    // TVerInfo rebuilds the name of the string table from these bytes, so they and `code` must
    // describe the same pair.
    QByteArray translation(4, '\0');
    qToLittleEndian<quint16>(language, translation.data());
    qToLittleEndian<quint16>(codePage, translation.data() + 2);

    QList<TVersionBlock> strings;
    for (const QString &entry : parser.values(u"string"_s)) {
        // Splits at the first "=", so a value may contain more of them. An entry without "=" or
        // with an empty key is refused, while "Comments=" is accepted and stores empty text.
        const qsizetype equals = entry.indexOf(u'=');
        if (equals <= 0)
            fail(u"--string: expected Key=Value, got %1"_s.arg(entry));
        // Strings keep their order on the command line. Repeated keys are all written, but
        // TVersionBlock::child() finds the first.
        strings << TVersionBlock::text(entry.left(equals), entry.mid(equals + 1));
    }
    // Upper case is the form TVerInfo builds when it looks for the table.
    const QString code = (pair[0] + pair[1]).toUpper();

    // The finished tree has the fixed part as the root's value, the strings at
    // StringFileInfo\<code>\<key>, and the translation at VarFileInfo\Translation.
    TVersionBlock root = TVersionBlock::binary(TVersionBlock::RootKey.toString(), fixed.toBytes());
    root.Children << TVersionBlock::block(u"StringFileInfo"_s, {TVersionBlock::block(code, strings)});
    root.Children << TVersionBlock::block(u"VarFileInfo"_s, {TVersionBlock::binary(u"Translation"_s, translation)});
    const QByteArray bytes = root.serialize();
    if (bytes.isEmpty())
        fail(u"the version resource would exceed 65535 bytes"_s);

    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // write does not leave a half-written resource for the build to pick up. The conditions run in
    // order, and the first failure skips the rest.
    QSaveFile out(parser.value(u"output"_s));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        fail(u"cannot write %1: %2"_s.arg(parser.value(u"output"_s), out.errorString()));
    return 0;
}
