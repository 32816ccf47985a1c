#include "Sound.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <dlfcn.h>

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

using PlayFunction = void (*)(const char *resourcePath);

// The player module: beside the program (an installation, the demo), else where the build put it. Nothing when it
// cannot be opened: the programs are then silent, as without a sound device.
QStringList playerCandidates()
{
    QStringList candidates {QCoreApplication::applicationDirPath() + QStringLiteral("/molvar-sound.so")};
#ifdef MOLVAR_SOUND_MODULE_BUILD_PATH
    candidates << QStringLiteral(MOLVAR_SOUND_MODULE_BUILD_PATH);
#endif
    return candidates;
}

PlayFunction openPlayer(const QStringList &candidates)
{
    for (const QString &path : candidates) {
        if (!QFileInfo(path).isFile())
            continue;
        if (void *module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL))
            return reinterpret_cast<PlayFunction>(::dlsym(module, "molvar_sound_play"));
    }
    return nullptr;
}

// Only touched on the main thread.
enum class PlayerState { NotOpened, Opening, Open };
PlayerState g_playerState = PlayerState::NotOpened;
PlayFunction g_play = nullptr;

void playPending()
{
    switch (g_playerState) {
    case PlayerState::NotOpened: {
        // The module and the libraries under it are opened on a worker thread, once the program has nothing left
        // to do and is about to wait (the window that asked for the clip has been drawn): loading them beside the
        // first paint would slow it down. The clip asked for meanwhile plays when the player is open.
        g_playerState = PlayerState::Opening;
        auto *dispatcher = QAbstractEventDispatcher::instance();
        auto open = [] {
            QPointer<QCoreApplication> application = QCoreApplication::instance();
            QThreadPool::globalInstance()->start([application, candidates = playerCandidates()] {
                const PlayFunction play = openPlayer(candidates);
                if (application) {
                    QMetaObject::invokeMethod(
                        application.data(),
                        [play] {
                            g_play = play;
                            g_playerState = PlayerState::Open;
                            playPending();
                        },
                        Qt::QueuedConnection);
                }
            });
        };
        if (dispatcher)
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, QCoreApplication::instance(), open,
                             Qt::SingleShotConnection);
        else
            open();
        return;
    }
    case PlayerState::Opening:
        return; // the clip waits for the player
    case PlayerState::Open:
        break;
    }
    const QString name = std::exchange(pendingClip(), QString());
    if (!name.isEmpty() && g_play)
        g_play(TSound::ClipPath(name).toUtf8().constData());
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
