// The sound service: the clips carried as resources are RIFF/WAVE files with PCM data; names are matched
// without regard to case; playing a clip that is missing, or with no audio device, is silent and shows nothing.
#include "ScriptedDialogs.h"
#include "Sound.h"

#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// The defaults double as the answer for a file that cannot be read: riffWave false and zeros,
// which fail the checks on a clip.
struct WaveFacts
{
    bool riffWave = false;
    quint16 format = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 dataBytes = 0;
};

// Walks the chunks of a RIFF file. The first 12 bytes are "RIFF", a size and "WAVE"; after that
// each chunk has a four-byte id, a little-endian size and its body. Chunks other than "fmt " and
// "data" are stepped over, so their order and number do not matter.
WaveFacts readWave(const QString &path)
{
    WaveFacts facts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return facts;
    facts.riffWave = true;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        const char *body = bytes.constData() + at + 8;
        // The 16 bytes of the basic format fields must lie within the file before they are read.
        if (id == "fmt " && size >= 16 && at + 8 + 16 <= bytes.size()) {
            facts.format = qFromLittleEndian<quint16>(body);
            facts.channels = qFromLittleEndian<quint16>(body + 2);
            facts.sampleRate = qFromLittleEndian<quint32>(body + 4);
        } else if (id == "data") {
            // The size as the chunk header states it; the samples themselves are not looked at.
            facts.dataBytes = size;
        }
        // Chunks start at even offsets, so an odd body is followed by a padding byte: a size of 5
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return facts;
}

} // namespace

TEST(Sound, ClipsArePcmWaveResources)
{
    for (const char *name : {"SIGNOFF", "ERROR", "BUDDYOFF", "BUDDYON", "CHIME", "LEFT", "NEG", "NEWMSG", "ONLINE",
                             "PAS", "RING", "ROOM", "SIGNON", "SWITCH", "TYPE"}) {
        ASSERT_TRUE(TSound::HasClip(QLatin1String(name))) << name;
        const WaveFacts facts = readWave(TSound::ClipPath(QLatin1String(name)));
        EXPECT_TRUE(facts.riffWave) << name;
        EXPECT_EQ(facts.format, 1) << name; // PCM
        EXPECT_GE(facts.channels, 1) << name;
        EXPECT_GT(facts.sampleRate, 0u) << name;
        EXPECT_GT(facts.dataBytes, 0u) << name;
    }
}

TEST(Sound, NamesAreMatchedWithoutRegardToCase)
{
    EXPECT_TRUE(TSound::HasClip("signoff"));
    EXPECT_EQ(TSound::ClipPath("SignOff"), TSound::ClipPath("SIGNOFF"));
    EXPECT_FALSE(TSound::HasClip("GEENGELUID"));
    EXPECT_FALSE(TSound::HasClip(""));
}

// The recorder is told the name asked for, even when no clip has it.
TEST(Sound, RecorderReceivesEveryNameAndNothingPlays)
{
    QStringList played;
    TSound::setRecorder([&](const QString &name) { played.append(name); });
    TSound::Play("SIGNOFF");
    TSound::Play("ERROR");
    TSound::Play("GEENGELUID");
    // The recorder holds a reference to the local list, so it has to be removed before this test
    // ends.
    TSound::clearRecorder();
    EXPECT_EQ(played, QStringList({"SIGNOFF", "ERROR", "GEENGELUID"}));
}

TEST(Sound, MissingClipOrDeviceIsSilentWithoutMessage)
{
    TScriptedDialogs dialogs;
    // A dialog nobody scripted an answer for becomes a test failure with its description, and is
    // cancelled so that the test can go on.
    dialogs.setUnansweredHandler([](const TDialogRequest &request) {
        ADD_FAILURE() << "unexpected dialog: " << TScriptedDialogs::describe(request).toStdString();
        return TDialogAnswer::Cancelled();
    });
    TSound::Play("GEENGELUID");
    TSound::Play("SIGNOFF");
    TSound::Play("ERROR"); // cuts off the clip before it, if a device plays at all
    EXPECT_TRUE(dialogs.requests().isEmpty());
}
