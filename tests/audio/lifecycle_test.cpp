// Sources one after another, players closed or destroyed from inside their
// own callbacks on the device thread, and a host Stop racing the end of the
// stream: none may crash, hang, leak one source into the next or leave the
// device held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_harness.h"
#include "disk_audio.h"
#include "fixtures.h"
#include "media.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

// "position.wav" and "position1500.mkv" are generated; other names are
// fixtures.
std::string SourceFor(const std::string& name)
{
    if (name == "position.wav") {
        return MakeMedia(name, PositionSignalInput(3), {"-c:a", "pcm_s16le"});
    }
    if (name == "position1500.mkv") {
        return MakeMedia(name, PositionSignalInput(3, 1500), {"-c:a", "pcm_s16le"});
    }
    return FixturePath(name);
}

// Plays source on a fresh capture and checks that exactly its audio came out:
// its own frames' play times in order and, after the mute, its own samples to
// the end (exact for the generated PCM source, within 1 for the others). The
// first muted chunk may be zeros left by a device call that found nothing,
// mixed at volume 0 like the rest of the mute. Nothing the previous source
// left in the staging buffer is mixed: a new device starts from an empty one.
void ExpectPlaysExactlyItself(const std::string& name, PlayerHandle player)
{
    SCOPED_TRACE(name);
    const std::string source = SourceFor(name);
    ASSERT_FALSE(source.empty());
    const PacketInfo packets = ProbeAudioPackets(source);
    const std::vector<int16_t> reference = FfmpegReferencePcm(source);
    ASSERT_FALSE(reference.empty());
    const Capture capture = PlayToEnd(source, {}, player);
    ASSERT_TRUE(capture.reachedEnd);

    // One play time per decoded frame, with its packet's time; the first
    // packet or two of a codec with priming (AAC, Vorbis) decode to nothing.
    std::vector<int> packetTimes;
    for (int64_t pts : packets.pts) {
        packetTimes.push_back(TicksToMilliseconds(pts, packets.timeBase));
    }
    const size_t silentPackets = packetTimes.size() - std::min(packetTimes.size(), capture.playTimes.size());
    EXPECT_LE(silentPackets, 2u);
    EXPECT_EQ(capture.playTimes,
              std::vector<int>(packetTimes.begin() + static_cast<long>(silentPackets), packetTimes.end()))
        << "play times other than this source's own frames";

    if (name != "position.wav") {
        ExpectPlayedFrom(capture.pcm, 0, reference, 0, kMaxMutedSamples, 1, name);
        return;
    }
    const size_t muted = MutedSourceBytes(packets.sizes) / 2;
    const ReferenceMatch match = ExpectPlayedFrom(capture.pcm, 0, reference,
                                                  FewestMutedSourceBytes(packets.sizes) / 2, muted, 0, name);
    if (match.found && match.referenceOffset != muted) {
        std::printf(
            "[ %s ] the first muted chunk was not this source's: %zu source samples muted instead of %zu\n",
            name.c_str(), match.referenceOffset, muted);
    }
}

// --- Two sources in a row ---------------------------------------------------

struct SequenceCase {
    const char* name;
    const char* first;
    bool firstToEnd; // else closed while playing, usually part-way through a frame
    bool samePlayer;
    const char* second;
};
// Test listings show the case by name.
void PrintTo(const SequenceCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const SequenceCase kSequenceCases[] = {
    {"Mp3ToEndThenPcmOnOnePlayer", "tone_48k.mp3", true, true, "position.wav"},
    {"FlacMonoToEndThenAacOnOnePlayer", "mono_22050.flac", true, true, "tone_aac.m4a"},
    {"PcmClosedWhilePlayingThenPcmOnOnePlayer", "position1500.mkv", false, true, "position.wav"},
    {"AacToEndThenPcmOnTwoPlayers", "tone_aac.m4a", true, false, "position.wav"},
    {"PcmClosedWhilePlayingThenVorbisOnTwoPlayers", "position1500.mkv", false, false, "tone.ogg"},
};

class AudioSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(AudioSequenceTest, SecondSourcePlaysOnlyItself)
{
    const SequenceCase& c = GetParam();
    PlayerHandle firstPlayer = nullptr;
    ASSERT_EQ(PlayerCreateHandle(&firstPlayer), PLAYER_OK);
    {
        const std::string first = SourceFor(c.first);
        ASSERT_FALSE(first.empty());
        Session session({}, firstPlayer);
        std::atomic<int> frames{0};
        session.events.onPlayTime = [&](PlayerHandle, int) { ++frames; };
        ASSERT_EQ(session.Open(first), PLAYER_OK);
        ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
        if (c.firstToEnd) {
            ASSERT_TRUE(session.events.WaitForEos());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return frames.load() >= 40; }));
        }
        EXPECT_EQ(PlayerClose(session.player), PLAYER_OK);
        const int framesAtClose = frames.load();
        // Nothing of the closed source is decoded any more.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(frames.load(), framesAtClose);
        Recorder::Detach(firstPlayer);
    }
    PlayerHandle secondPlayer = firstPlayer;
    if (!c.samePlayer) {
        EXPECT_EQ(PlayerDestroyHandle(firstPlayer), PLAYER_OK);
        ASSERT_EQ(PlayerCreateHandle(&secondPlayer), PLAYER_OK);
    }
    ExpectPlaysExactlyItself(c.second, secondPlayer);
    EXPECT_EQ(PlayerDestroyHandle(secondPlayer), PLAYER_OK);
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioSequenceTest, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// --- Close or destroy from inside a callback on the device thread ----------

enum class Trigger { PlayTime, StoppedAtEnd };
enum class Action { Close, Destroy };

struct TeardownCase {
    const char* name;
    Trigger trigger;
    Action action;
};
// Test listings show the case by name.
void PrintTo(const TeardownCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const TeardownCase kTeardownCases[] = {
    {"CloseInPlayTime", Trigger::PlayTime, Action::Close},
    {"DestroyInPlayTime", Trigger::PlayTime, Action::Destroy},
    {"CloseInStoppedStateAtEnd", Trigger::StoppedAtEnd, Action::Close},
    {"DestroyInStoppedStateAtEnd", Trigger::StoppedAtEnd, Action::Destroy},
};

class AudioCallbackTeardownTest : public ::testing::TestWithParam<TeardownCase> {};

TEST_P(AudioCallbackTeardownTest, EndsThePlayerWithoutDeadlockAndLeavesTheDeviceFree)
{
    const TeardownCase& c = GetParam();
    constexpr int kTriggerFrame = 40;
    const std::string source = SourceFor("position.wav");
    ASSERT_FALSE(source.empty());
    const std::thread::id testThread = std::this_thread::get_id();

    PlayerHandle player = nullptr;
    ASSERT_EQ(PlayerCreateHandle(&player), PLAYER_OK);
    // Shared with the callbacks; static so that it outlives any late one.
    static std::atomic<int> s_frames{0};
    static std::atomic<bool> s_acted{false};
    static std::atomic<bool> s_returned{false};
    static std::atomic<int> s_result{1};
    static Action s_action;
    s_action = c.action;
    auto act = [](PlayerHandle handle) {
        if (s_acted.exchange(true)) {
            return;
        }
        s_result = s_action == Action::Close ? PlayerClose(handle) : PlayerDestroyHandle(handle);
        s_returned = true;
    };
    Recorder& events = NewRecorder();
    if (c.trigger == Trigger::PlayTime) {
        events.onPlayTime = [act](PlayerHandle handle, int) {
            if (++s_frames == kTriggerFrame) {
                act(handle);
            }
        };
    } else {
        events.onState = [act, testThread](PlayerHandle handle, int state) {
            if (state == PLAYER_STATE_STOPPED && std::this_thread::get_id() != testThread) {
                act(handle);
            }
        };
    }
    events.Attach(player);
    UseDiskAudio(ScratchPath("teardown.pcm"));
    PlayerSetTimeBuffering(player, 0);
    ASSERT_EQ(PlayerOpen(player, source.c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);

    ASSERT_TRUE(WaitUntil([] { return s_returned.load(); })) << "the call inside the callback did not return";
    ASSERT_TRUE(events.WaitForState(PLAYER_STATE_CLOSED)) << "the player never reported closed";
    EXPECT_EQ(s_result.load(), PLAYER_OK);

    const auto playTimes = events.Events(PlayerEvent::Kind::PlayTime);
    ASSERT_FALSE(playTimes.empty());
    const std::thread::id deviceThread = playTimes.front().thread;
    std::vector<int> states;
    std::vector<std::thread::id> threads;
    for (const auto& report : events.Events(PlayerEvent::Kind::State)) {
        states.push_back(report.value);
        threads.push_back(report.thread);
    }
    ASSERT_EQ(states, (std::vector<int>{PLAYER_STATE_OPENED, PLAYER_STATE_PLAYING, PLAYER_STATE_STOPPED,
                                        PLAYER_STATE_CLOSED}));
    EXPECT_EQ(threads[0], testThread);
    EXPECT_EQ(threads[1], testThread);
    // A close runs where it is called, on the device thread; a destroy's
    // teardown waits until the device callback has returned and runs on a
    // short-lived thread of the library (after the end-of-stream stop, which
    // the device thread reports itself).
    const bool stopReportedByDevice = c.action == Action::Close || c.trigger != Trigger::PlayTime;
    EXPECT_EQ(threads[2] == deviceThread, stopReportedByDevice);
    EXPECT_EQ(threads[3] == deviceThread, c.action == Action::Close);
    EXPECT_NE(threads[3], testThread);
    if (c.trigger == Trigger::PlayTime) {
        EXPECT_EQ(playTimes.size(), static_cast<size_t>(kTriggerFrame))
            << "frames decoded after the teardown";
    }
    // Any end-of-stream notice still comes after the stopped state.
    const auto log = events.Events();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == PlayerEvent::Kind::Eos) {
            EXPECT_EQ(log[i].handle, player);
            EXPECT_GT(std::count_if(log.begin(), log.begin() + static_cast<long>(i),
                                    [](const PlayerEvent& e) {
                                        return e.kind == PlayerEvent::Kind::State &&
                                               e.value == PLAYER_STATE_STOPPED;
                                    }),
                      0);
        }
    }

    int state = -1;
    if (c.action == Action::Destroy) {
        EXPECT_EQ(PlayerGetState(player, &state), PLAYER_ERR_HANDLE);
        ASSERT_EQ(PlayerCreateHandle(&player), PLAYER_OK);
    } else {
        EXPECT_EQ(PlayerGetState(player, &state), PLAYER_OK);
        EXPECT_EQ(state, PLAYER_STATE_CLOSED);
    }
    // The device was let go: a player opens it again and plays correctly.
    ExpectPlaysExactlyItself("position.wav", player);
    EXPECT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, AudioCallbackTeardownTest, ::testing::ValuesIn(kTeardownCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// --- A host Stop racing the end of the stream --------------------------------

TEST(AudioStopRace, HostStopRacingTheEndOfStreamAlwaysEndsStoppedWithConsistentCallbacks)
{
    constexpr int kIterations = 50;
    const std::string source = MakeMedia("short.wav", PositionSignalInput(0.5), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const int frameCount = static_cast<int>(ProbeAudioPackets(source).sizes.size());
    const std::thread::id testThread = std::this_thread::get_id();
    PlayerHandle player = nullptr;
    ASSERT_EQ(PlayerCreateHandle(&player), PLAYER_OK);

    static std::atomic<int> s_frames{0};
    std::vector<Recorder*> stoppedByHost;
    int stoppedByEnd = 0;
    for (int i = 0; i < kIterations; ++i) {
        SCOPED_TRACE("iteration " + std::to_string(i));
        Session session({}, player);
        s_frames = 0;
        session.events.onPlayTime = [](PlayerHandle, int) { ++s_frames; };
        ASSERT_EQ(session.Open(source), PLAYER_OK);
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
        // Stop at spread-out points: before decoding starts, part-way, at
        // the last frame, and around the end of the stream itself.
        const int trigger = (i * 7) % (frameCount + 2);
        ASSERT_TRUE(WaitUntil(
            [&] { return s_frames.load() >= trigger || session.events.Count(PlayerEvent::Kind::Eos) > 0; }));
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(100 * (i % 5));
        while (std::chrono::steady_clock::now() < spinUntil) {
        }
        EXPECT_EQ(PlayerStop(player), PLAYER_OK);

        // (The play time after a Stop is checked by AudioStop.ResetsThePlayTimeAndEndsPlayTimeReports,
        // where the outcome does not depend on who wins.)
        int value = -1;
        EXPECT_EQ(PlayerGetState(player, &value), PLAYER_OK);
        EXPECT_EQ(value, PLAYER_STATE_STOPPED);
        const auto states = session.events.Events(PlayerEvent::Kind::State);
        EXPECT_EQ(session.events.States(),
                  (std::vector<int>{PLAYER_STATE_OPENED, PLAYER_STATE_PLAYING, PLAYER_STATE_STOPPED}));
        if (states.size() == 3 && states[2].thread != testThread) {
            // The end of the stream stopped it: its notice must follow.
            ++stoppedByEnd;
            EXPECT_TRUE(session.events.WaitForEos(1)) << "stopped at the end but no end-of-stream notice";
            EXPECT_EQ(session.events.Events().back().kind, PlayerEvent::Kind::Eos);
        } else {
            stoppedByHost.push_back(&session.events);
        }
        EXPECT_EQ(PlayerClose(player), PLAYER_OK);
        EXPECT_EQ(session.events.States().back(), PLAYER_STATE_CLOSED);
    }
    // A Stop that won the race leaves no end-of-stream notice behind; give a
    // stray one a moment to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (Recorder* events : stoppedByHost) {
        EXPECT_EQ(events->Count(PlayerEvent::Kind::Eos), 0u) << "end-of-stream notice after a host Stop won";
        EXPECT_EQ(events->Events().back().kind, PlayerEvent::Kind::State);
    }
    std::printf("[ StopRace ] %d iterations: stopped by the host %zu, by the end of the stream %d\n",
                kIterations, stoppedByHost.size(), stoppedByEnd);
    EXPECT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
}

} // namespace
} // namespace velqo_test
