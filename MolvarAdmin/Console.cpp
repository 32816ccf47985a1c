#include "Console.h"

#include "PeerText.h"

#include <QJsonDocument>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// The windows break a message's lines with CR; a terminal needs LF. Messages carry what servers, listings and
// files said: every other control character and every bidirectional control is shown escaped, so a terminal
// never obeys an escape sequence a server sent, and no name is turned around. (Off a terminal the same holds: a
// log that is read on a terminal later would obey them then.)
QString terminalText(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return VisibleText(out);
}

void write(FILE *stream, const QString &text, const QString &prefix)
{
    QString shown = terminalText(text);
    // With several sites every line says whose it is, as parallel shells tag their lines.
    if (!prefix.isEmpty())
        shown = prefix + shown.replace(QLatin1Char('\n'), QLatin1Char('\n') + prefix);
    const QByteArray bytes = shown.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

TConsole::TConsole(bool assumeYes, bool json)
    : m_assumeYes(assumeYes)
    , m_json(json)
{ }

bool TConsole::OnTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool TConsole::NoInputFromEnvironment()
{
    const QString value = qEnvironmentVariable("MOLVAR_NO_INPUT").trimmed();
    return !value.isEmpty() && value != QLatin1String("0");
}

bool TConsole::Confirm(const TQuestion &question)
{
    if (!m_asking || m_assumeYes)
        return true;
    endProgress();
    const QString text = question.terminalText.isEmpty() ? question.text : question.terminalText;
    if (!CanAsk()) {
        m_neededYes = true;
        Err(text);
        m_lastError = NeedsYesText();
        Err(m_lastError);
        return false;
    }
    const QByteArray prompt = terminalText(m_prefix + text).toUtf8() + " [j/N] ";
    std::fwrite(prompt.constData(), 1, size_t(prompt.size()), stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const QString reply = QString::fromStdString(answer).trimmed().toLower();
    return reply == QLatin1String("j") || reply == QLatin1String("ja") || reply == QLatin1String("y")
        || reply == QLatin1String("yes");
}

QString TConsole::withoutSecrets(const QString &text) const
{
    for (const QString &secret : m_secrets)
        if (HoldsSecret(text, secret))
            return WithoutSecret(text, secret);
    return text;
}

namespace {

// The windows' checks point at their fields; a command line points at the settings file and its arguments.
QString commandLineWording(const QString &text)
{
    static const std::pair<const char *, const char *> wordings[] = {
        {"Voer een geldige ZOS ID in en probeer opnieuw",
         "Er is geen ZOS ID: zet P_ZOSID_Text in het instellingenbestand."},
        {"Voer een locatie database in en probeer opnieuw",
         "Er is geen locatie van de database: zet LocatieDatabase_Text in het instellingenbestand."},
        {"Voer een geldig BTW nummer in en probeer opnieuw",
         "Er is geen BTW nummer: geef het als argument (vat NUMMER) of zet BTWnummer_Text in het "
         "instellingenbestand."},
    };
    for (const auto &[window, line] : wordings)
        if (text == QLatin1String(window))
            return QString::fromUtf8(line);
    return text;
}

} // namespace

void TConsole::Notify(const TNotice &original)
{
    TNotice notice = original;
    notice.text = commandLineWording(notice.text);
    if (notice.kind == TNoticeKind::Information) {
        Out(notice.text);
        return;
    }
    m_lastError = withoutSecrets(notice.text);
    Err(m_lastError);
}

void TConsole::LogFailure(const QStringList &lines)
{
    QStringList shown;
    for (const QString &line : lines)
        shown << withoutSecrets(line);
    if (!shown.isEmpty())
        m_lastError = shown.first();
    m_lastLogboek += shown;
    for (const QString &line : std::as_const(shown))
        Err(line);
}

void TConsole::LogLine(const QString &line)
{
    const QString shown = withoutSecrets(line);
    m_lastLogboek += shown;
    Err(shown);
}

void TConsole::Status(const QString &text)
{
    // The window's status bar: kept, and told only when the command fails without saying more (ReportFailure).
    m_lastStatus = withoutSecrets(text);
}

QString TConsole::FailureText() const
{
    return m_lastError.isEmpty() ? m_lastStatus : m_lastError;
}

void TConsole::ReportFailure()
{
    if (!m_lastError.isEmpty() || m_lastStatus.isEmpty())
        return;
    // A Logboek line that carries the state text already told it.
    for (const QString &line : std::as_const(m_lastLogboek))
        if (line.endsWith(m_lastStatus))
            return;
    Notify(TNotice::Error(m_lastStatus));
}

void TConsole::Progress(const QString &what, qint64 done, qint64 total)
{
    if (isatty(STDERR_FILENO) != 1)
        return;
    // A share of the whole where the whole is known, else what has been done so far.
    const QString line = total > 0 ? QStringLiteral("%1: %2%").arg(what).arg(done * 100 / total)
                                   : QStringLiteral("%1: %2").arg(what).arg(done);
    const QByteArray bytes = "\r\033[K" + VisibleText(line, TLineBreaks::Escape).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    m_progressShown = true;
    if (total > 0 && done >= total)
        endProgress();
}

void TConsole::endProgress()
{
    if (!m_progressShown)
        return;
    m_progressShown = false;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void TConsole::Out(const QString &text)
{
    endProgress();
    if (m_json)
        write(stderr, text, m_prefix);
    else
        write(stdout, text, m_prefix);
}

void TConsole::Err(const QString &text)
{
    endProgress();
    write(stderr, text, m_prefix);
}

void TConsole::Plain(const QString &text)
{
    endProgress();
    write(m_json ? stderr : stdout, text, QString());
}

void TConsole::Json(const QJsonObject &object)
{
    endProgress();
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString TConsole::NeedsYesText() const
{
    if (m_noInput)
        return QStringLiteral("Er worden geen vragen gesteld (--no-input of MOLVAR_NO_INPUT); geef --yes mee om ja te "
                              "antwoorden.");
    return QStringLiteral("Er is geen terminal om deze vraag te beantwoorden; geef --yes mee om ja te antwoorden.");
}

void TConsole::ClearRecord()
{
    m_neededYes = false;
    m_lastError.clear();
    m_lastLogboek.clear();
    m_lastStatus.clear();
}
