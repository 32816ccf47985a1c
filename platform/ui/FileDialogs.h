#pragma once

#include <QObject>
#include <QString>

// The open and save dialogs a window owns, with the properties they are set up with. Execute shows the
// dialog through the dialog service; true when a file was chosen (then FileName holds it).
class TFileDialog : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QString Title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    // "Description|*.ext|Description|*.*"; the first entry is selected.
    QString Filter() const { return m_filter; }
    void setFilter(const QString &filter) { m_filter = filter; }
    // Added (after a dot) to a chosen name that has no extension.
    QString DefaultExt() const { return m_defaultExt; }
    void setDefaultExt(const QString &ext) { m_defaultExt = ext; }
    QString InitialDir() const { return m_initialDir; }
    void setInitialDir(const QString &dir) { m_initialDir = dir; }
    QString FileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }

    virtual bool Execute() = 0;

protected:
    bool finish(const QString &chosen);

private:
    QString m_title;
    QString m_filter;
    QString m_defaultExt;
    QString m_initialDir;
    QString m_fileName;
};

class TOpenDialog final : public TFileDialog
{
    Q_OBJECT
public:
    using TFileDialog::TFileDialog;
    bool Execute() override;
};

class TSaveDialog final : public TFileDialog
{
    Q_OBJECT
public:
    using TFileDialog::TFileDialog;
    bool Execute() override;
};
