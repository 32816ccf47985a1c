// The sound player module (molvar-sound.so): the part of the sound service that talks to the sound system. It is
// opened by TSound when the first clip plays, so that Qt Multimedia and the audio libraries under it (PulseAudio,
// the codecs) are not loaded at every start of a program that may never play a sound.
//
// Its one entry point takes the clip's resource path as UTF-8 (a plain C interface, so a module from another
// build of the kit works as well).
#include <QAudioDevice>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace {

QSoundEffect *effect()
{
    static QPointer<QSoundEffect> instance;
    if (!instance)
        instance = new QSoundEffect(QCoreApplication::instance());
    return instance;
}

// The sound system's complaints about a missing device or server (PulseAudio, the multimedia back end) stay off
// the terminal: without a device the programs are silent, as they should be. Every other message passes on.
QtMessageHandler g_previousHandler = nullptr;

void quietAboutSound(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QLatin1String category(context.category ? context.category : "");
    const bool sound = category.startsWith(QLatin1String("qt.multimedia"))
        || message.startsWith(QLatin1String("PulseAudioService")) || message.contains(QLatin1String("pa_context"))
        || message.startsWith(QLatin1String("QSoundEffect"));
    if (sound && type != QtFatalMsg)
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

} // namespace

extern "C" Q_DECL_EXPORT void molvar_sound_play(const char *resourcePath)
{
    if (!QCoreApplication::instance() || !resourcePath)
        return;
    static const bool quiet = [] {
        g_previousHandler = qInstallMessageHandler(quietAboutSound);
        return true;
    }();
    Q_UNUSED(quiet);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QSoundEffect *sound = effect();
    sound->stop();
    sound->setAudioDevice(device);
    sound->setSource(QUrl(QStringLiteral("qrc") + QString::fromUtf8(resourcePath)));
    sound->play();
}
