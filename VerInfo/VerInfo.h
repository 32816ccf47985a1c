#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// Reads the version resource of a program file into a list of "Key=Value" lines.
//
// Usage: set FileName, call ReadInfo(), then look a value up with Values("InternalFileVersion").
// No read throws: the outcome is told by LastError() together with an empty or partial Infos().
// Works on Windows PE files (PE32, PE32+) and on our own ELF programs, which carry the same structure.
class TVerInfo : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(QStringList Infos READ Infos)
    Q_PROPERTY(int LastError READ LastError)

public:
    // Values of LastError.
    enum Error {
        NoError = 0, // also when the fixed part or the translation table is missing
        NoVersionInfo = 1, // no such file, cannot be opened, or it carries no version resource
        TooLarge = 2, // the version information is larger than MaxVersionInfoSize and is not read
        ReadFailed = 3 // reading the version information failed (damaged structure)
    };
    Q_ENUM(Error)
    static constexpr int MaxVersionInfoSize = 65526;

    explicit TVerInfo(QObject *owner = nullptr);
    ~TVerInfo() override;

    QString FileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    const QStringList &Infos() const { return m_infos; }
    int LastError() const { return m_lastError; }

    bool FlagDebug() const { return m_flagDebug; }
    bool FlagPatched() const { return m_flagPatched; }
    bool FlagPreRelease() const { return m_flagPreRelease; }
    bool FlagPrivateBuild() const { return m_flagPrivateBuild; }
    bool FlagSpecialBuild() const { return m_flagSpecialBuild; }

    // The lookup tables, "code=name" entries.
    const QStringList &Languages() const { return m_languages; }
    const QStringList &CharSets() const { return m_charSets; }
    const QStringList &OSFamilies() const { return m_osFamilies; }
    const QStringList &OSEnvironments() const { return m_osEnvironments; }
    const QStringList &FileTypes() const { return m_fileTypes; }
    const QStringList &DriverSubTypes() const { return m_driverSubTypes; }
    const QStringList &FontSubTypes() const { return m_fontSubTypes; }

    // The string keys read from the string table, in the order of the lines.
    static const QStringList &StringKeys();

    // Empties the result: LastError 0, the five flags cleared, Infos empty.
    virtual void ClearInfo();
    // Reads the version resource of FileName into Infos and sets the flags and LastError.
    virtual void ReadInfo();

    // The value of `key` in Infos: the text after the first "=" of the first line whose text before it equals
    // the key without regard to case; empty when there is no such line.
    QString Values(const QString &key) const { return ValueOf(m_infos, key); }
    // The same lookup in any list of "key=value" lines (the lookup tables among them).
    static QString ValueOf(const QStringList &lines, QStringView key);
    // A short text for a LastError value, for messages.
    static QString ErrorText(int error);

private:
    QString m_fileName;
    QStringList m_infos;
    int m_lastError = NoError;

    bool m_flagDebug = false;
    bool m_flagPatched = false;
    bool m_flagPreRelease = false;
    bool m_flagPrivateBuild = false;
    bool m_flagSpecialBuild = false;

    QStringList m_languages;
    QStringList m_charSets;
    QStringList m_osFamilies;
    QStringList m_osEnvironments;
    QStringList m_fileTypes;
    QStringList m_driverSubTypes;
    QStringList m_fontSubTypes;
};
