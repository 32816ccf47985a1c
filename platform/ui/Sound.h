#pragma once

#include <QString>
#include <functional>

// Plays the programs' WAVE clips, carried as Qt resources ":/wave/<NAME>.wav". Playback is asynchronous; a
// clip still playing is cut off by the next one. A missing clip or a missing audio device gives silence and
// no message, on the screen or on the terminal. The player (molvar-sound.so, with Qt Multimedia and the audio
// libraries) is opened on a worker thread once the event loop first waits after a clip was asked for, so neither
// the start of a program nor the first paint of its window waits for it; without the module the programs are
// silent.
class TSound final
{
public:
    TSound() = delete;

    static void Play(const QString &name);
    // The resource path of a clip name (names are matched without regard to case, as resource names are).
    static QString ClipPath(const QString &name);
    static bool HasClip(const QString &name);

    // Test seam: while a recorder is set it receives the name of every clip asked for and nothing plays.
    static void setRecorder(std::function<void(const QString &)> recorder);
    static void clearRecorder();
};
