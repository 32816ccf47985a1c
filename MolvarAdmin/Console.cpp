#include "Console.h"

#include <QJsonDocument>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// The windows break a message's lines with CR; a terminal needs LF.
QString terminalText(const QString &text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = terminalText(text).toUtf8() + '\n';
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

bool TConsole::Confirm(const TQuestion &question)
{
    if (!m_asking || m_assumeYes)
        return true;
    endProgress();
    if (!OnTerminal()) {
        m_neededYes = true;
        Err(question.text);
        Err(QStringLiteral("Er is geen terminal om deze vraag te beantwoorden; geef --yes mee om ja te antwoorden."));
        return false;
    }
    const QByteArray prompt = terminalText(question.text).toUtf8() + " [j/N] ";
    std::fwrite(prompt.constData(), 1, size_t(prompt.size()), stderr);
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const QString reply = QString::fromStdString(answer).trimmed().toLower();
    return reply == QLatin1String("j") || reply == QLatin1String("ja") || reply == QLatin1String("y")
        || reply == QLatin1String("yes");
}

void TConsole::Notify(const TNotice &notice)
{
    if (notice.kind == TNoticeKind::Information) {
        Out(notice.text);
        return;
    }
    m_lastError = notice.text;
    Err(notice.text);
}

void TConsole::LogFailure(const QStringList &lines)
{
    if (!lines.isEmpty())
        m_lastError = lines.first();
    m_lastLogboek += lines;
    for (const QString &line : lines)
        Err(line);
}

void TConsole::LogLine(const QString &line)
{
    m_lastLogboek += line;
    Err(line);
}

void TConsole::Status(const QString &text)
{
    // The window's status bar: kept, and told only when the command fails without saying more (ReportFailure).
    m_lastStatus = text;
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
    const QByteArray bytes = "\r\033[K" + line.toUtf8();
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
        write(stderr, text);
    else
        write(stdout, text);
}

void TConsole::Err(const QString &text)
{
    endProgress();
    write(stderr, text);
}

void TConsole::Json(const QJsonObject &object)
{
    endProgress();
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void TConsole::ClearRecord()
{
    m_lastError.clear();
    m_lastLogboek.clear();
    m_lastStatus.clear();
}
