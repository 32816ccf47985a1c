#include "PeerText.h"

namespace {

bool isBidiControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The secret's letters only: quotes and backslashes that a server may put around or between them are left out,
// and case is folded.
QString folded(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'\\' || c == u'\u2018' || c == u'\u2019' || c == u'\u201C'
            || c == u'\u201D')
            continue;
        out += c;
    }
    return out.toCaseFolded();
}

} // namespace

QString VisibleText(const QString &text, TLineBreaks lineBreaks)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        const bool kept = lineBreaks == TLineBreaks::Keep && (c == u'\n' || c == u'\r' || c == u'\t');
        if (!kept && (c < 0x20 || (c >= 0x7F && c <= 0x9F)))
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (isBidiControl(c))
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

bool HoldsSecret(const QString &text, const QString &secret)
{
    if (secret.isEmpty())
        return false;
    const QString key = folded(secret);
    // A secret of nothing but quotes is held by any text that holds it as it is.
    if (key.isEmpty())
        return text.contains(secret);
    return folded(text).contains(key);
}

QString WithoutSecret(const QString &text, const QString &secret)
{
    if (!HoldsSecret(text, secret))
        return text;
    return QStringLiteral("(Het antwoord van de server is weggelaten: het bevatte het wachtwoord.)");
}
