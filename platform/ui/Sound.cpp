#include "Sound.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

namespace {

std::function<void(const QString &)> &recorder()
{
    static std::function<void(const QString &)> current;
    return current;
}

QSoundEffect *effect()
{
    static QPointer<QSoundEffect> instance;
    if (!instance)
        instance = new QSoundEffect(QCoreApplication::instance());
    return instance;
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
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QSoundEffect *sound = effect();
    sound->stop();
    sound->setAudioDevice(device);
    sound->setSource(QUrl(QStringLiteral("qrc") + ClipPath(name)));
    sound->play();
}

void TSound::setRecorder(std::function<void(const QString &)> r)
{
    recorder() = std::move(r);
}

void TSound::clearRecorder()
{
    recorder() = nullptr;
}
