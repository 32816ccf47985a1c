// molvar-admin: the configuration tool's commands on the command line, for sites without a desktop and for
// administrators who look after many sites. No window, no sound, no display.
#include "AdminCommand.h"
#include "Interrupt.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <cstdio>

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
    // Qt holds paths as Unicode text: an argument that is not valid UTF-8 (a path in another encoding) would turn
    // into another path, so it is refused as wrong use instead of being reported missing.
    for (int i = 1; i < argc; ++i) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        [[maybe_unused]] const QString decoded = utf8.decode(QByteArrayView(argv[i]));
        if (utf8.hasError()) {
            std::fprintf(stderr,
                         "molvar-admin: argument %d is geen geldige UTF-8; gebruik een pad in UTF-8 (bijvoorbeeld "
                         "via een koppeling met een UTF-8-naam).\n",
                         i);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("molvar-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MOLVAR_ADMIN_VERSION));
    const int code = RunAdmin(QCoreApplication::arguments());
    // Interrupted: the command has cleaned up; the process ends by the signal, so a shell loop sees it.
    TInterrupt::EndBySignal();
    return code;
}
