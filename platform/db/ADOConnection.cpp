#include "ADOConnection.h"

#include "OdbcSupport.h"
#include "ServerLink.h"
#include "ServerTls.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace molvar::odbc;

namespace {

// Server errors carry their own numbers below 20000; the driver's own (network, time-out) are 20000 and up or 0.
bool serverAnswered(const QList<EDatabaseError::Record> &records)
{
    return std::any_of(records.cbegin(), records.cend(), [](const EDatabaseError::Record &record) {
        return record.nativeError > 0 && record.nativeError < 20000;
    });
}

bool connectionFailure(const QList<EDatabaseError::Record> &records)
{
    return std::any_of(records.cbegin(), records.cend(), [](const EDatabaseError::Record &record) {
        return record.sqlState.startsWith(QLatin1String("08"));
    });
}

// The driver closes every failed login with its own summary, "Unable to connect to data source"; when the server
// or the network said why, that reason is the message.
QList<EDatabaseError::Record> loginFailure(QList<EDatabaseError::Record> records)
{
    records = failureRecords(records);
    if (records.size() > 1) {
        records.removeIf([](const EDatabaseError::Record &record) {
            return record.sqlState == QLatin1String("08001") && record.nativeError == 0;
        });
    }
    return records;
}

} // namespace

TConnectionPreparation::TConnectionPreparation()
    : m_driver([driver = TOdbcSettings().driver] {
        try {
            driverBraces(driver);
        } catch (...) {
            // The connection meets the same failure and reports it.
        }
    })
{ }

void TConnectionPreparation::PrepareServerChecks()
{
    if (!m_checks.joinable())
        m_checks = std::thread([] { molvar::odbc::PrepareServerChecks(); });
}

TConnectionPreparation::~TConnectionPreparation()
{
    m_driver.join();
    if (m_checks.joinable())
        m_checks.join();
}

TADOConnection::TADOConnection(QObject *parent)
    : QObject(parent)
{ }

TADOConnection::~TADOConnection()
{
    // Handlers of the owner may already be gone while it is being destroyed, so no event is sent from here.
    disconnectHandles();
}

void TADOConnection::disconnectHandles()
{
    if (m_dbc) {
        auto dbc = static_cast<SQLHDBC>(m_dbc);
        m_dbc = nullptr;
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    m_guard.reset();
    m_encryption = {};
}

bool TADOConnection::linkLost() const
{
    if (!m_dbc)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(
            SQLGetConnectAttr(static_cast<SQLHDBC>(m_dbc), SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr))
        && dead == SQL_CD_TRUE)
        return true;
    return socketLost(m_socket);
}

void TADOConnection::Open()
{
    if (m_dbc) {
        if (!linkLost())
            return;
        // The server closed the link (or it broke) while the connection was idle.
        Close();
    }

    emit beforeConnect();
    if (m_dbc) // a handler opened it
        return;

    TOdbcSettings settings = m_settings;
    if (settings.braces == TOdbcSettings::Braces::Detect)
        settings.braces = driverBraces(settings.driver);
    const TOleDbConnectionString parsed(m_connectionString);
    const TOleDbConnectionString::DataSource source = parsed.dataSource();
    // Checks the values before anything goes over the network.
    parsed.toOdbc(settings);
    TServerEncryption encryption = parsed.encryption();
    if (encryption.pinned && encryption.fingerprint.isEmpty())
        encryption.fingerprint = m_acceptedFingerprint;
    const bool guarded = encryption.mode == TServerEncryption::Mode::Mandatory || m_watchEncryption;

    // The connection time-out bounds the whole connect. The driver's own waits are not all bounded by its login
    // time-out (name resolution, the SQL Server Browser's 16 s), so this layer finds the end point itself and
    // gives the driver a numeric address and the time that is left.
    const QDeadlineTimer deadline = m_connectionTimeout > 0 ? QDeadlineTimer(qint64(m_connectionTimeout) * 1000)
                                                            : QDeadlineTimer(QDeadlineTimer::Forever);
    const bool named = !source.instance.isEmpty() && source.port == 0;
    QList<Endpoint> endpoints = resolveHost(source.host, named ? 0 : (source.port ? source.port : 1433), deadline);
    if (named)
        endpoints = {locateInstance(source.host, endpoints, source.instance, settings.browserPort, deadline)};

    QList<EDatabaseError::Record> failure;
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        const Endpoint &endpoint = endpoints[i];
        SQLULEN loginTimeout = 0;
        if (!deadline.isForever()) {
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                break;
            loginTimeout = SQLULEN(qMax<qint64>(1, (left + 999) / 1000));
        }
        std::unique_ptr<TServerTlsGuard> guard;
        if (guarded)
            guard = std::make_unique<TServerTlsGuard>(endpoint, encryption, source.host);
        const QString odbc = guard ? parsed.toOdbc(settings, guard->address(), guard->port())
                                   : parsed.toOdbc(settings, endpoint.text, endpoint.port);

        SQLHDBC dbc = SQL_NULL_HDBC;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc)))
            raise(SQL_HANDLE_ENV, environment(), QStringLiteral("A connection cannot be created"));
        SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout), 0);
        SQLSetConnectAttrW(dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginTimeout), 0);

        const std::vector<int> before = socketsConnectedTo(endpoint);
        std::vector<SQLWCHAR> text = toSqlWide(odbc);
        const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, text.data(), SQLSMALLINT(odbc.size()), nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            failure = loginFailure(diagnostics(SQL_HANDLE_DBC, dbc));
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            if (const auto refusal = guard ? guard->refusal() : nullptr) {
                // The guard cut the connection before the login: final for every address.
                guard.reset();
                if (refusal->kind() == EServerCertificateError::Kind::UnknownPin && m_certificateQuestion
                    && m_acceptedFingerprint.isEmpty()
                    && m_certificateQuestion(refusal->server(), refusal->fingerprint())) {
                    m_acceptedFingerprint = refusal->fingerprint();
                    Open();
                    return;
                }
                throw EServerCertificateError(*refusal);
            }
            // An address that cannot be reached gives way to the next one; an answer of the server is final.
            if (serverAnswered(failure))
                break;
            continue;
        }

        // The socket the driver opened, kept as a duplicate of our own so that a command's wait can be cut.
        std::vector<int> added = socketsConnectedTo(endpoint);
        std::erase_if(added, [&before](int fd) { return std::find(before.begin(), before.end(), fd) != before.end(); });
        m_socket = added.size() == 1 ? ::fcntl(added.front(), F_DUPFD_CLOEXEC, 0) : -1;
        m_dbc = dbc;
        if (guard)
            m_encryption = guard->report();
        m_guard = std::move(guard);
        emit afterConnect();
        return;
    }
    if (failure.isEmpty())
        failure = {{QStringLiteral("HYT00"), 0, QStringLiteral("Login timeout expired")}};
    raise(failure, QStringLiteral("The connection to the database server failed"));
}

void TADOConnection::Close()
{
    if (!m_dbc)
        return;
    disconnectHandles();
    emit afterDisconnect();
}

qint64 TADOConnection::run(const QString &sql, int timeoutSeconds, ResultSet *keep)
{
    if (!m_dbc)
        throw EDatabaseError(QStringLiteral("Connection is closed"),
                             {{QStringLiteral("08003"), 0, QStringLiteral("Connection is closed")}});
    TLinkWatch watch(m_socket, timeoutSeconds);
    try {
        Statement statement(static_cast<SQLHDBC>(m_dbc), timeoutSeconds);
        return statement.run(sql, keep);
    } catch (const EDatabaseError &error) {
        if (watch.cut()) {
            // The driver's cancel of the timed-out command went unanswered: the link was cut, the connection is gone.
            QList<EDatabaseError::Record> records;
            for (const auto &record : error.records()) {
                if (record.sqlState == QLatin1String("HYT00"))
                    records.append(record);
            }
            if (records.isEmpty())
                records.append({QStringLiteral("HYT00"), 0, QStringLiteral("Timeout expired")});
            records.append({QStringLiteral("08S01"), 0,
                            QStringLiteral("The server did not answer the cancellation of the command; the "
                                           "connection was closed")});
            Close();
            raise(records, QStringLiteral("Timeout expired"));
        }
        if (connectionFailure(error.records()) || linkLost())
            Close();
        throw;
    }
}

void TADOConnection::Execute(const QString &sql)
{
    Open();
    run(sql, m_commandTimeout, nullptr);
}

QString TADOConnection::CurrentDatabase() const
{
    if (!m_dbc)
        return {};
    SQLWCHAR name[512] = {};
    SQLINTEGER length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetConnectAttrW(static_cast<SQLHDBC>(m_dbc), SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length)))
        return {};
    return fromSqlWide(name, qMin<qsizetype>(length / qsizetype(sizeof(SQLWCHAR)), qsizetype(std::size(name)) - 1));
}
