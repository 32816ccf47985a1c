#include "Sound.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace {

std::function<void(const QString &)> &recorder()
{
    static std::function<void(const QString &)> current;
    return current;
}

// The clip that plays next; a later request replaces it, as a playing clip is cut off by the next one.
QString &pendingClip()
{
    static QString name;
    return name;
}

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

void playPending()
{
    const QString name = std::exchange(pendingClip(), QString());
    if (name.isEmpty())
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
    sound->setSource(QUrl(QStringLiteral("qrc") + TSound::ClipPath(name)));
    sound->play();
}

} // namespace

QString TSound::ClipPath(const QString &name)
{
    return QStringLiteral(":/wave/") + name.toUpper() + QStringLiteral(".wav");
}

bool TSound::HasClip(const QString &name)
{
    return !name.isEmpty() && QFile::exists(ClipPath(name));
}

void TSound::Play(const QString &name)
{
    if (recorder()) {
        recorder()(name);
        return;
    }
    if (!HasClip(name) || !QCoreApplication::instance())
        return;
    // The sound system is first asked for a device when the event loop has handled what is going on now (the
    // window being shown at start), so the program does not wait for it; the call returns at once either way.
    const bool scheduled = !pendingClip().isEmpty();
    pendingClip() = name;
    if (!scheduled)
        QTimer::singleShot(0, QCoreApplication::instance(), playPending);
}

void TSound::setRecorder(std::function<void(const QString &)> r)
{
    recorder() = std::move(r);
}

void TSound::clearRecorder()
{
    recorder() = nullptr;
}
