#include "DesktopSession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kCommandTimeoutMs = 15000;

} // namespace

TDesktopSession::~TDesktopSession()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
}

bool TDesktopSession::start()
{
    // The server looks for a free display itself and writes its number to the descriptor given (its output).
    // It listens on the abstract local socket only: a socket file of a display in use could be taken over by a
    // server starting at the same moment (several test runs share this machine), an abstract name cannot. It does
    // not reset when its last client leaves: the tool ending and the installer it started connecting would
    // otherwise meet a server that refuses connections while it resets.
    m_server.setProgram(QStringLiteral("Xvfb"));
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp"), QStringLiteral("-nolisten"), QStringLiteral("unix"),
                           QStringLiteral("-noreset")});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000)) {
        m_error = QStringLiteral("Xvfb does not start: ") + m_server.errorString();
        return false;
    }
    QDeadlineTimer deadline(20000);
    QByteArray output;
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (m_server.state() == QProcess::NotRunning)
            break;
        m_server.waitForReadyRead(200);
        output += m_server.readAllStandardOutput();
    }
    bool ok = false;
    const int number = output.trimmed().toInt(&ok);
    if (!ok) {
        m_error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

QProcessEnvironment TDesktopSession::environment(const QString &home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.remove(QStringLiteral("MOLVAR_PROTECTION_KEY"));
    return env;
}

QString TDesktopSession::xdotool(const QStringList &arguments, bool *ok) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    const bool finished = process.waitForFinished(kCommandTimeoutMs);
    if (!finished)
        process.kill();
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString TDesktopSession::programOf(qint64 pid)
{
    if (pid <= 0)
        return {};
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.isEmpty())
        return exe;
    // The tool and the installer keep their memory private, so only root may read their executable: the path
    // they were started by names them then.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    return QFileInfo(QFile::decodeName(cmdline.readAll().split('\0').value(0))).absoluteFilePath();
}

QList<TDesktopSession::Window> TDesktopSession::windows(const QString &titlePattern, const QString &program) const
{
    QList<Window> found;
    const QStringList ids
        = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern})
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        Window w;
        w.id = id.trimmed();
        w.pid = xdotool({QStringLiteral("getwindowpid"), w.id}).trimmed().toLongLong();
        if (!program.isEmpty() && programOf(w.pid) != QFileInfo(program).absoluteFilePath())
            continue;
        w.title = title(w);
        // X=, Y=, WIDTH=, HEIGHT= lines.
        const QString shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), w.id});
        int values[4] = {0, 0, 0, 0};
        const char *const keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
        for (const QString &line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            for (int i = 0; i < 4; ++i)
                if (line.startsWith(QLatin1String(keys[i])))
                    values[i] = line.mid(int(qstrlen(keys[i]))).toInt();
        w.geometry = QRect(values[0], values[1], values[2], values[3]);
        found.append(w);
    }
    return found;
}

TDesktopSession::Window TDesktopSession::waitForWindow(const QString &titlePattern, const QString &program,
                                                       int timeoutMs) const
{
    Window result;
    waitFor(
        [&] {
            const QList<Window> list = windows(titlePattern, program);
            if (list.size() != 1 || list.constFirst().geometry.isEmpty())
                return false;
            result = list.constFirst();
            return true;
        },
        timeoutMs);
    return result;
}

bool TDesktopSession::waitForNoWindow(const QString &titlePattern, const QString &program, int timeoutMs) const
{
    return waitFor([&] { return windows(titlePattern, program).isEmpty(); }, timeoutMs);
}

QString TDesktopSession::title(const Window &window) const
{
    return xdotool({QStringLiteral("getwindowname"), window.id}).trimmed();
}

bool TDesktopSession::click(const Window &window, QPoint point) const
{
    bool ok = false;
    xdotool({QStringLiteral("mousemove"), QString::number(window.geometry.x() + point.x()),
             QString::number(window.geometry.y() + point.y())},
            &ok);
    if (!ok)
        return false;
    // The program sees the pointer arrive (and the button under it light up) before the button is pressed.
    QThread::msleep(150);
    xdotool({QStringLiteral("click"), QStringLiteral("1")}, &ok);
    return ok;
}

bool TDesktopSession::key(const Window &window, const QStringList &keys) const
{
    bool ok = false;
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window.id}, &ok);
    if (!ok)
        return false;
    // The program needs a moment to take the focus before the first key arrives.
    QThread::msleep(200);
    xdotool(QStringList {QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + keys, &ok);
    return ok;
}

bool TDesktopSession::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

bool TDesktopSession::waitForExit(qint64 pid, int timeoutMs)
{
    return waitFor([pid] { return ::kill(pid_t(pid), 0) != 0 || programOf(pid).isEmpty(); }, timeoutMs);
}

void TDesktopSession::end(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    if (!waitForExit(pid, 5000))
        ::kill(pid_t(pid), SIGKILL);
}
