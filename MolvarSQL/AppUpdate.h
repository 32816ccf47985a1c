#pragma once

#include <QObject>
#include <QString>

// The update component of the main window. The main window hands it the running program's version when it is
// shown; the update check itself ("UPDATE SOFTWARE") is not part of this class yet.
class TAppUpdate final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QString Version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }

private:
    QString m_version;
};
