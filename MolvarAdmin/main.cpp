// molvar-admin: the configuration tool's commands on the command line, for sites without a desktop and for
// administrators who look after many sites. No window, no sound, no display.
#include "AdminCommand.h"
#include "Interrupt.h"

#include <QCoreApplication>

#include <sys/prctl.h>

namespace {

// The Qt library's own diagnostics are no message for the person running a command; a fatal one still ends it.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg || qEnvironmentVariableIsSet("MOLVAR_ADMIN_DEBUG")) {
        const QByteArray bytes = message.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Passwords pass through this process: other processes of this user cannot read its memory.
    prctl(PR_SET_DUMPABLE, 0);
    qInstallMessageHandler(quietMessages);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("molvar-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOLVAR_ADMIN_VERSION));
    const int code = RunAdmin(QCoreApplication::arguments());
    // Interrupted: the command has cleaned up; the process ends by the signal, so a shell loop sees it.
    TInterrupt::EndBySignal();
    return code;
}
