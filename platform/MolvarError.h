#pragma once

#include <QString>
#include <exception>
#include <string>

// Base of every failure raised by the platform layers (database, FTP, HTTP, files). It carries the peer's
// own message text unchanged; handlers catch it in the one place their command reports failures.
class EMolvarError : public std::exception
{
public:
    explicit EMolvarError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toStdString())
    { }

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};
