#include "SettingsStore.h"

#include "AtomicFile.h"
#include "ReadFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString RootName = QStringLiteral("Configuration");
const QString FormName = QStringLiteral("Hoofdscherm");

// Element names, in the order of a new file.
constexpr const char *FormVersion = "FormVersion";
constexpr const char *Updates = "P_UPDATES_Checked";
constexpr const char *Database = "P_DATABASE_Text";
constexpr const char *Inlognaam = "P_INLOGNAAM_Text";
constexpr const char *Paswoord = "P_PASWOORD_Text";
constexpr const char *Pincode = "P_PINCODE_Text";
constexpr const char *SqlServer = "P_SQLSERVER_Text";
constexpr const char *ZosId = "P_ZOSID_Text";
constexpr const char *Locatie = "LocatieDatabase_Text";
constexpr const char *BtwNummer = "BTWnummer_Text";
constexpr const char *FtpServer = "P_FTPSERVER_Text";
constexpr const char *FtpInlognaam = "P_FTPINLOGNAAM_Text";
constexpr const char *FtpPaswoord = "P_FTPPASWOORD_Text";
// Written only once it has been set: files of installations that never asked for FTPS keep their layout.
constexpr const char *FtpTls = "P_FTPTLS_Checked";
constexpr const char *FtpCaFile = "P_FTPCABESTAND_Text";
// The SQL Server connection's encryption, likewise written only once set.
constexpr const char *SqlVersleuteling = "P_SQLVERSLEUTELING_Text";
constexpr const char *SqlCaBestand = "P_SQLCABESTAND_Text";
constexpr const char *SqlVingerafdruk = "P_SQLVINGERAFDRUK_Text";
constexpr const char *UpdateFileURL = "AppUpdate1_UpdateFileURL";
constexpr const char *UpdatePageURL = "AppUpdate1_UpdatePageURL";
constexpr const char *ProxyAddress = "AppUpdate1_ProxyAddress";
constexpr const char *ProxyPort = "AppUpdate1_ProxyPort";
constexpr const char *UpdatePublicKey = "AppUpdate1_UpdatePublicKey";

const QRegularExpression &integerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    return pattern;
}

// The stored form version: 0 when absent or no number, so the stored values still count.
int formVersion(const TXmlNode *form)
{
    const TXmlNode *element = form ? form->firstChildElement(QLatin1String(FormVersion)) : nullptr;
    if (!element)
        return 0;
    const QString text = element->text().trimmed();
    if (!integerPattern().match(text).hasMatch())
        return 0;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        return value;
    return text.startsWith(u'-') ? -1 : 1; // out of range: only the sign matters
}

// Check box words TRUE/YES/Y and FALSE/NO/N in any case; otherwise a number, non-zero checked; otherwise unchecked.
bool checkBoxValue(const QString &stored)
{
    const QString text = stored.trimmed().toUpper();
    if (text == u"TRUE" || text == u"YES" || text == u"Y")
        return true;
    if (text == u"FALSE" || text == u"NO" || text == u"N")
        return false;
    if (!integerPattern().match(text).hasMatch())
        return false;
    for (const QChar c : text) {
        if (c.isDigit() && c != u'0')
            return true;
    }
    return false;
}

// Writes bytes to a new file that only its owner can read (it may hold a password as typed by hand), never over a
// file or link that is there. Returns the system's error code, 0 on success.
int writeNewPrivateFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int result = 0;
    for (qsizetype done = 0; result == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0)
            result = ENOSPC;
        else if (errno != EINTR)
            result = errno;
    }
    if (result == 0 && ::fsync(fd) != 0)
        result = errno;
    if (::close(fd) != 0 && result == 0)
        result = errno;
    if (result != 0)
        ::unlink(name.constData());
    return result == EEXIST ? EIO : result; // EEXIST means "take the next name" to the caller
}

QString encryptionWord(TSqlEncryption value)
{
    switch (value) {
    case TSqlEncryption::Verplicht:
        return QStringLiteral("Verplicht");
    case TSqlEncryption::Vastgezet:
        return QStringLiteral("Vastgezet");
    case TSqlEncryption::Standaard:
        break;
    }
    return QStringLiteral("Standaard");
}

} // namespace

std::optional<TSqlEncryption> SqlEncryptionFromWord(const QString &word)
{
    for (const TSqlEncryption value :
         {TSqlEncryption::Standaard, TSqlEncryption::Verplicht, TSqlEncryption::Vastgezet}) {
        if (word.trimmed().compare(encryptionWord(value), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString SqlEncryptionWord(TSqlEncryption value)
{
    return encryptionWord(value);
}

namespace {

QString withTrailingSlash(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

} // namespace

TUpdateSettings TUpdateSettings::Defaults()
{
    return {QStringLiteral(MOLVAR_DEFAULT_UPDATE_FILE_URL), QStringLiteral(MOLVAR_DEFAULT_UPDATE_PAGE_URL),
            QStringLiteral(MOLVAR_DEFAULT_PROXY_ADDRESS), QStringLiteral(MOLVAR_DEFAULT_PROXY_PORT), QString()};
}

namespace {

QString &packagerKeyOverride()
{
    static QString key;
    return key;
}

} // namespace

QString TUpdateSettings::PackagerPublicKey()
{
    const QString &override = packagerKeyOverride();
    return override.isNull() ? QStringLiteral(MOLVAR_DEFAULT_UPDATE_PUBLIC_KEY).trimmed() : override;
}

void TUpdateSettings::setPackagerPublicKey(const QString &key)
{
    packagerKeyOverride() = key;
}

QString TUpdateSettings::publicKey() const
{
    const QString own = updatePublicKey.trimmed();
    return own.isEmpty() ? PackagerPublicKey() : own;
}

namespace {

// Takes the update elements that a form element holds over the values in `update`.
void takeUpdateSettings(const TXmlNode &form, TUpdateSettings &update)
{
    for (auto [name, target] :
         {std::pair {UpdateFileURL, &update.updateFileURL}, std::pair {UpdatePageURL, &update.updatePageURL},
          std::pair {ProxyAddress, &update.proxyAddress}, std::pair {ProxyPort, &update.proxyPort},
          std::pair {UpdatePublicKey, &update.updatePublicKey}}) {
        if (const TXmlNode *element = form.firstChildElement(QLatin1String(name)))
            *target = element->text().trimmed();
    }
}

} // namespace

TUpdateSettings TSettingsStore::storedUpdateSettings(const QString &programFolder)
{
    TUpdateSettings update = TUpdateSettings::Defaults();
    QByteArray bytes;
    if (ReadRegularFile(withTrailingSlash(programFolder) + QLatin1String(FileName), LargestFile, bytes))
        return update;
    const auto parsed = TSettingsDocument::parse(bytes);
    if (!parsed || !parsed->root() || parsed->root()->name() != RootName)
        return update;
    if (const TXmlNode *form = parsed->root()->firstChildElement(FormName))
        takeUpdateSettings(*form, update);
    return update;
}

TSettingsStore::TSettingsStore(QString programFolder, TDataProtection protection)
    : m_filePath(withTrailingSlash(std::move(programFolder)) + QLatin1String(FileName))
    , m_protection(std::move(protection))
{
    m_document.ensureRoot(RootName);
}

TSettingsStore::TSettingsStore(TFile file, TDataProtection protection)
    : m_filePath(std::move(file.path))
    , m_protection(std::move(protection))
{
    m_document.ensureRoot(RootName);
}

void TSettingsStore::read(bool keepUnreadable)
{
    m_document = TSettingsDocument();
    m_readProblem.reset();
    m_readRefusal.clear();
    m_writeBlocked = false;

    const QFileInfo info(m_filePath);
    if (!info.exists()) {
        m_document.ensureRoot(RootName);
        return;
    }

    // A pipe, a device or a huge file under the name is refused without reading (or waiting on) it.
    std::optional<QByteArray> bytes;
    QByteArray read;
    if (const auto refusal = ReadRegularFile(m_filePath, LargestFile, read)) {
        m_readRefusal = refusal->reason;
    } else {
        bytes = std::move(read);
        auto parsed = TSettingsDocument::parse(*bytes);
        if (parsed && parsed->root()->name() == RootName) {
            m_document = std::move(*parsed);
            return;
        }
    }

    // Not a settings file we can read: start from defaults, but keep the file beside it so the end of this run
    // does not destroy it. When no copy can be made, the file itself stays untouched for the whole run.
    m_document.ensureRoot(RootName);
    const QString base = m_filePath + QStringLiteral(".onleesbaar");
    for (int n = 1; keepUnreadable && bytes && n < 1000; ++n) {
        const QString candidate = n == 1 ? base : base + u'.' + QString::number(n);
        const int made = writeNewPrivateFile(candidate, *bytes);
        if (made == EEXIST)
            continue;
        if (made == 0) {
            m_readProblem = candidate;
            return;
        }
        break;
    }
    m_readProblem = m_filePath;
    m_writeBlocked = true;
}

TXmlNode *TSettingsStore::formElement(bool create)
{
    TXmlNode *root = create ? m_document.ensureRoot(RootName) : m_document.root();
    if (!root || root->name() != RootName)
        return nullptr;
    TXmlNode *form = root->firstChildElement(FormName);
    if (!form && create)
        form = root->appendChild(std::make_unique<TXmlNode>(TXmlNode::Kind::Element, FormName));
    return form;
}

QString TSettingsStore::storedText(const TXmlNode &element, bool isProtected)
{
    const QString text = element.text();
    if (!isProtected)
        return text;
    TSealedValue &sealed = m_sealed[element.name()];
    sealed = {};
    if (!TDataProtection::looksProtected(text))
        return text; // plain; a protected value typed by hand is taken as it is
    // The sealed text is kept: written back as it was while the value stays as it was applied, so a value this run
    // cannot open (another user's, a missing, damaged or refused key) is never lost.
    sealed.text = text;
    const auto plain = m_protection.unprotect(text);
    if (!plain && m_secretsProblem.isEmpty())
        m_secretsProblem = m_protection.keyProblem();
    sealed.applied = plain.value_or(QString());
    return sealed.applied;
}

bool TSettingsStore::apply(TSettingsFields &fields)
{
    if (m_applied)
        return false;
    m_applied = true;

    const TXmlNode *form = formElement(false);
    if (form)
        takeUpdateSettings(*form, m_update);
    if (!form || formVersion(form) < 0)
        return true;

    auto take = [&](const char *name, QString &target, bool isProtected = false) {
        if (const TXmlNode *element = form->firstChildElement(QLatin1String(name)))
            target = storedText(*element, isProtected);
    };
    if (const TXmlNode *element = form->firstChildElement(QLatin1String(Updates)))
        fields.updates = checkBoxValue(element->text());
    take(Database, fields.database);
    take(Inlognaam, fields.inlognaam);
    take(Paswoord, fields.paswoord, true);
    take(Pincode, fields.pincode, true);
    take(SqlServer, fields.sqlServer);
    take(ZosId, fields.zosId);
    take(Locatie, fields.locatieDatabase);
    take(BtwNummer, fields.btwNummer);
    take(FtpServer, m_ftpServer);
    take(FtpInlognaam, m_ftpInlognaam);
    take(FtpPaswoord, m_ftpPaswoord, true);
    if (const TXmlNode *element = form->firstChildElement(QLatin1String(FtpTls)))
        m_ftpTls = checkBoxValue(element->text());
    take(FtpCaFile, m_ftpCaFile);
    if (const TXmlNode *element = form->firstChildElement(QLatin1String(SqlVersleuteling))) {
        // A word this build does not know asks for more than the default: the strictest mode is taken, so a
        // connection is refused rather than made with less protection than the file asks for.
        fields.sqlVersleuteling = SqlEncryptionFromWord(element->text()).value_or(TSqlEncryption::Verplicht);
    }
    take(SqlCaBestand, fields.sqlCertificaatautoriteit);
    take(SqlVingerafdruk, fields.sqlVingerafdruk);
    return true;
}

void TSettingsStore::setStored(TXmlNode &form, const char *name, const QString &value, bool isProtected)
{
    TXmlNode *element = form.firstChildElement(QLatin1String(name));
    QString text = value;
    if (isProtected) {
        const auto kept = m_sealed.constFind(QLatin1String(name));
        if (kept != m_sealed.cend() && !kept->text.isEmpty() && value == kept->applied) {
            text = kept->text; // unchanged: the sealed text as it was read
        } else if (const auto sealed = m_protection.protect(value)) {
            text = *sealed;
        } else {
            // Without a key no secret is written in plain text. The new value is lost for this run, which the
            // window reports; an element that holds a protected value keeps it, any other text is emptied.
            if (m_unsealedProblem.isEmpty())
                m_unsealedProblem = m_protection.keyProblem();
            if (element && TDataProtection::looksProtected(element->text()))
                return;
            text.clear();
        }
    }
    if (!element)
        element = form.appendChild(std::make_unique<TXmlNode>(TXmlNode::Kind::Element, QLatin1String(name)));
    element->setText(text);
}

void TSettingsStore::setFtpSettings(const QString &server, const QString &inlognaam, const QString &paswoord)
{
    m_ftpServer = server;
    m_ftpInlognaam = inlognaam;
    m_ftpPaswoord = paswoord;
}

bool TSettingsStore::collect(const TSettingsFields &fields)
{
    if (!m_applied || m_collected)
        return false;
    m_collected = true;

    TXmlNode &form = *formElement(true);
    setStored(form, FormVersion, QStringLiteral("0"), false);
    setStored(form, Updates, fields.updates ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), false);
    setStored(form, Database, fields.database, false);
    setStored(form, Inlognaam, fields.inlognaam, false);
    setStored(form, Paswoord, fields.paswoord, true);
    setStored(form, Pincode, fields.pincode, true);
    setStored(form, SqlServer, fields.sqlServer, false);
    setStored(form, ZosId, fields.zosId, false);
    setStored(form, Locatie, fields.locatieDatabase, false);
    setStored(form, BtwNummer, fields.btwNummer, false);
    setStored(form, FtpServer, m_ftpServer, false);
    setStored(form, FtpInlognaam, m_ftpInlognaam, false);
    setStored(form, FtpPaswoord, m_ftpPaswoord, true);
    if (m_ftpTls || form.firstChildElement(QLatin1String(FtpTls)))
        setStored(form, FtpTls, m_ftpTls ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), false);
    if (!m_ftpCaFile.isEmpty() || form.firstChildElement(QLatin1String(FtpCaFile)))
        setStored(form, FtpCaFile, m_ftpCaFile, false);
    const auto setOnceSet = [&](const char *name, const QString &value, bool isSet) {
        if (isSet || form.firstChildElement(QLatin1String(name)))
            setStored(form, name, value, false);
    };
    setOnceSet(SqlVersleuteling, encryptionWord(fields.sqlVersleuteling),
               fields.sqlVersleuteling != TSqlEncryption::Standaard);
    setOnceSet(SqlCaBestand, fields.sqlCertificaatautoriteit, !fields.sqlCertificaatautoriteit.isEmpty());
    setOnceSet(SqlVingerafdruk, fields.sqlVingerafdruk, !fields.sqlVingerafdruk.isEmpty());
    setStored(form, UpdateFileURL, m_update.updateFileURL, false);
    setStored(form, UpdatePageURL, m_update.updatePageURL, false);
    setStored(form, ProxyAddress, m_update.proxyAddress, false);
    setStored(form, ProxyPort, m_update.proxyPort, false);
    setStored(form, UpdatePublicKey, m_update.updatePublicKey, false);
    return true;
}

bool TSettingsStore::keepSqlFingerprint(const QString &fingerprint)
{
    TXmlNode *form = formElement(true);
    if (!form)
        return false;
    setStored(*form, SqlVingerafdruk, fingerprint, false);
    return write();
}

bool TSettingsStore::write()
{
    if (m_writeBlocked)
        return false;
    const QFileInfo info(m_filePath);
    if (info.exists() && !(info.permissions() & QFileDevice::WriteOwner))
        return false; // read-only settings file
    if (!QDir().mkpath(info.absolutePath()))
        return false;

    // Replaced in one step: a failed write (disk full, file size limit) leaves the old file whole.
    return WriteFileAtomically(m_filePath, m_document.serialize());
}

QString TSettingsStore::UnopenedSecretsText(const QString &problem)
{
    return QStringLiteral("De bewaarde wachtwoorden en pincode kunnen niet geopend worden en blijven leeg; "
                          "in het instellingenbestand blijven ze ongewijzigd bewaard.\n\n%1")
        .arg(problem);
}

QString TSettingsStore::UnsealedSecretText(const QString &problem)
{
    return QStringLiteral("Een wachtwoord of pincode kon niet beveiligd worden en is niet bewaard; "
                          "een eerder beveiligd bewaarde waarde blijft ongewijzigd.\n\n%1")
        .arg(problem);
}
