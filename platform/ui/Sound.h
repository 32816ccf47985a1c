#pragma once

#include <QString>
#include <functional>

// Plays the programs' WAVE clips, carried as Qt resources ":/wave/<NAME>.wav". Playback is asynchronous; a
// clip still playing is cut off by the next one. A missing clip or a missing audio device gives silence and
// no message, on the screen or on the terminal. The sound system is first asked for a device when the event loop
// takes up the first clip, so the start of a program never waits for it.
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
