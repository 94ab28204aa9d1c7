// Play time, seeking and the end of the stream, checked against the
// positions that the device stream itself shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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

constexpr const char* kRampWav = "tone_seek_10s.wav";

std::thread::id ThreadOf(const std::vector<PlayerEvent>& events)
{
    return events.empty() ? std::thread::id() : events.front().thread;
}

TEST(AudioPlayTime, OneReportPerDecodedFrameOnTheDeviceThreadMatchingTheOutput)
{
    const std::string source = FixturePath(kRampWav);
    const PacketInfo packets = ProbeAudioPackets(source);
    const std::vector<int16_t> pcm = FfmpegReferencePcm(source);
    ASSERT_FALSE(pcm.empty());

    Session session;
    ASSERT_EQ(session.Open(source), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos());
    int afterEnd = -1;
    EXPECT_EQ(PlayerGetPlayTime(session.player, &afterEnd), PLAYER_OK);
    EXPECT_EQ(afterEnd, 0) << "the play time after the end of the stream";
    EXPECT_EQ(PlayerClose(session.player), PLAYER_OK);

    const auto reports = session.events.Events(PlayerEvent::Kind::PlayTime);
    ASSERT_EQ(reports.size(), packets.pts.size()) << "one play time per decoded frame";
    const std::thread::id deviceThread = ThreadOf(reports);
    EXPECT_NE(deviceThread, std::this_thread::get_id());
    EXPECT_NE(deviceThread, ThreadOf(session.events.Events(PlayerEvent::Kind::ReadTime)));
    for (size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(reports[i].value, TicksToMilliseconds(packets.pts[i], packets.timeBase));
        EXPECT_EQ(reports[i].queriedTime, reports[i].value) << "PlayerGetPlayTime inside the callback";
        EXPECT_EQ(reports[i].thread, deviceThread);
        if (i > 0) {
            EXPECT_GT(reports[i].value, reports[i - 1].value);
        }
    }

    // Each audible frame starts in the output where the ramp shows the time
    // that its play time reported.
    const size_t mutedBytes = MutedSourceBytes(packets.sizes);
    const std::vector<int16_t> output = session.Output();
    const size_t start = ExpectExactAfterMute(output, pcm, mutedBytes / 2, kRampWav);
    ASSERT_NE(start, SIZE_MAX);
    size_t frameByte = 0;
    for (size_t i = 0; i < packets.sizes.size(); frameByte += packets.sizes[i], ++i) {
        if (frameByte < mutedBytes) {
            continue;
        }
        // The report is truncated to whole milliseconds; the ramp shows the
        // time to within 0.2 ms.
        const double shownMs = 1000.0 * SeekRampSeconds(output[start + (frameByte - mutedBytes) / 2]);
        EXPECT_GT(shownMs, reports[i].value - 0.2) << "frame " << i;
        EXPECT_LT(shownMs, reports[i].value + 1.2) << "frame " << i;
    }
}

TEST(AudioSeek, PlaysFromTheLastFrameAtOrBeforeTheTarget)
{
    constexpr int kTargetMs = 5000;
    const std::string source = FixturePath(kRampWav);
    const PacketInfo packets = ProbeAudioPackets(source);
    const std::vector<int16_t> pcm = FfmpegReferencePcm(source);
    ASSERT_FALSE(pcm.empty());
    const size_t packetBytes = packets.sizes.front();
    const size_t targetFrame = static_cast<size_t>(kTargetMs / 1000.0 / packets.timeBase);

    const Capture capture = PlayToEnd(source, {}, nullptr, kTargetMs);
    ASSERT_TRUE(capture.reachedEnd);
    ASSERT_FALSE(capture.playTimes.empty());

    // The ramp makes every position unique, so the whole file is searched.
    const ReferenceMatch match = ExpectPlayedFrom(capture.pcm, 0, pcm, 0, pcm.size(), 0, kRampWav);
    ASSERT_TRUE(match.found);
    // From the landing frame on, the WAV demuxer reads whole packets again,
    // so the muted chunks are 30 of them.
    const size_t mutedBytes = MutedSourceBytes(std::vector<size_t>(kMutedChunks, packetBytes));
    ASSERT_GE(match.referenceOffset * 2, mutedBytes);
    const size_t landingFrame = (match.referenceOffset * 2 - mutedBytes) / kOutputFrameBytes;
    EXPECT_LE(landingFrame, targetFrame) << "the seek landed after the target";
    EXPECT_LT(targetFrame - landingFrame, packetBytes / kOutputFrameBytes)
        << "the seek landed more than one frame before the target";
    EXPECT_EQ(capture.playTimes.front(),
              TicksToMilliseconds(static_cast<int64_t>(landingFrame), packets.timeBase));
    EXPECT_LE(capture.playTimes.front(), kTargetMs);
    const size_t framesPlayed = pcm.size() / 2 - landingFrame;
    EXPECT_EQ(capture.playTimes.size(), (framesPlayed + packetBytes / 4 - 1) / (packetBytes / 4));

    const size_t first = FirstNonZero(capture.pcm) & ~size_t{1};
    EXPECT_NEAR(SeekRampSeconds(capture.pcm[first]),
                static_cast<double>(landingFrame + mutedBytes / kOutputFrameBytes) / kOutputRate, 0.001);
}

// A position before the start is the start, on every format, whether its
// demuxer seeks by time or by byte position: the whole file is heard, as
// after a seek to 0.
struct NegativeSeekCase {
    const char* name;
    const char* file;               // made from the 6 s tone fixture
    std::vector<std::string> codec; // ffmpeg's output options
};
// Test listings show the case by name.
void PrintTo(const NegativeSeekCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const NegativeSeekCase kNegativeSeekCases[] = {
    {"Mp3", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
    {"Mp2", "tone.mp2", {"-c:a", "mp2", "-b:a", "192k"}},
    {"AdtsAac", "tone.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
    {"Ac3", "tone.ac3", {"-c:a", "ac3", "-b:a", "192k"}},
    {"Wav", "tone.wav", {"-c:a", "pcm_s16le"}},
    {"Flac", "tone.flac", {"-c:a", "flac"}},
    {"Vorbis", "tone.ogg", {"-c:a", "libvorbis"}},
    {"AacM4a", "tone.m4a", {"-c:a", "aac", "-b:a", "128k"}},
    {"Opus", "tone.opus", {"-c:a", "libopus", "-ar", "48000"}},
    {"MpegTs", "tone.ts", {"-c:a", "mp2", "-b:a", "192k", "-f", "mpegts"}},
};

class AudioNegativeSeekTest : public ::testing::TestWithParam<NegativeSeekCase> {};

TEST_P(AudioNegativeSeekTest, PlaysFromTheStart)
{
    const NegativeSeekCase& c = GetParam();
    const std::string source = ScratchPath(c.file);
    CommandWords encode = {
        "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", FixturePath("tone_s16_44100_stereo.wav")};
    encode.insert(encode.end(), c.codec.begin(), c.codec.end());
    encode.push_back(source);
    ASSERT_TRUE(RunCommandQuietly(encode)) << "ffmpeg could not make " << c.file;
    const std::vector<int16_t> reference = FfmpegReferencePcm(source);
    ASSERT_FALSE(reference.empty());

    // What a seek to 0 plays, from its first audible frame to its last: a
    // seek makes the decoder start afresh, which a lossy one hears in its
    // first frames. The silence around it depends on the device's timing.
    const auto audible = [](const Capture& capture) {
        std::vector<int16_t> pcm = capture.pcm;
        while (pcm.size() >= 2 && pcm[pcm.size() - 1] == 0 && pcm[pcm.size() - 2] == 0) {
            pcm.resize(pcm.size() - 2);
        }
        const size_t first = std::min(FirstNonZero(pcm) & ~size_t{1}, pcm.size());
        return std::vector<int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(first), pcm.end());
    };
    const Capture fromZero = PlayToEnd(source, {}, nullptr, 0);
    const Capture fromBefore = PlayToEnd(source, {}, nullptr, -2500);
    ASSERT_TRUE(fromZero.reachedEnd);
    ASSERT_TRUE(fromBefore.reachedEnd);
    EXPECT_EQ(audible(fromBefore), audible(fromZero));
    // All of the file, but for its muted start.
    EXPECT_GE(audible(fromBefore).size() + kMaxMutedSamples, reference.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioNegativeSeekTest, ::testing::ValuesIn(kNegativeSeekCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(AudioEndOfStream, StoppedOnTheDeviceThreadThenNoticeOnItsOwnThreadThenPlaysAgainFromTheStart)
{
    const std::string source = MakeMedia("position.wav", PositionSignalInput(2), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const PacketInfo packets = ProbeAudioPackets(source);
    const std::vector<int16_t> pcm = FfmpegReferencePcm(source);
    ASSERT_FALSE(pcm.empty());
    const std::thread::id testThread = std::this_thread::get_id();

    Session session;
    ASSERT_EQ(session.Open(source), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos());

    const std::vector<PlayerEvent> log = session.events.Events();
    const std::thread::id deviceThread = ThreadOf(session.events.Events(PlayerEvent::Kind::PlayTime));
    std::vector<std::pair<int, std::thread::id>> states;
    size_t stoppedAt = SIZE_MAX;
    size_t eosAt = SIZE_MAX;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == PlayerEvent::Kind::State) {
            states.emplace_back(log[i].value, log[i].thread);
            if (log[i].value == PLAYER_STATE_STOPPED) {
                stoppedAt = i;
            }
        } else if (log[i].kind == PlayerEvent::Kind::Eos) {
            eosAt = i;
            EXPECT_EQ(log[i].handle, session.player);
            EXPECT_NE(log[i].thread, testThread);
            // (The reader has ended by then, and its thread id may be reused.)
            EXPECT_NE(log[i].thread, deviceThread);
        }
    }
    const std::vector<std::pair<int, std::thread::id>> expectedStates = {
        {PLAYER_STATE_OPENED, testThread},
        {PLAYER_STATE_PLAYING, testThread},
        {PLAYER_STATE_STOPPED, deviceThread}};
    EXPECT_EQ(states, expectedStates) << "opened and playing on this thread, stopped on the device thread";
    EXPECT_LT(stoppedAt, eosAt) << "the end-of-stream notice comes after the stopped state";

    int value = -1;
    EXPECT_EQ(PlayerGetPlayTime(session.player, &value), PLAYER_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(PlayerGetState(session.player, &value), PLAYER_OK);
    EXPECT_EQ(value, PLAYER_STATE_STOPPED);

    const size_t playedOnce = session.events.Count(PlayerEvent::Kind::PlayTime);
    EXPECT_EQ(playedOnce, packets.pts.size());
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos(2));
    EXPECT_EQ(PlayerClose(session.player), PLAYER_OK);

    // The second run reports every frame from the first one again.
    const std::vector<int> times = session.events.PlayTimes();
    ASSERT_EQ(times.size(), 2 * playedOnce);
    EXPECT_EQ(std::vector<int>(times.begin() + playedOnce, times.end()),
              std::vector<int>(times.begin(), times.begin() + playedOnce));

    const std::vector<int16_t> output = session.Output();
    const size_t muted = MutedSourceBytes(packets.sizes) / 2;
    const size_t first = ExpectExactAfterMute(output, pcm, muted, "first run", false);
    ASSERT_NE(first, SIZE_MAX);
    // The restart may begin by mixing, as its first muted chunk, the zeros
    // that the last device call of the first run left for lack of audio.
    ExpectPlayedFrom(output, first + pcm.size() - muted, pcm, FewestMutedSourceBytes(packets.sizes) / 2,
                     muted, 0, "second run");
}

// A host Stop part-way through a source that is decoded as fast as the
// device thread can go: once PlayerStop has returned the play time is 0, and
// no play time is reported after the stopped state. The host's state
// callback takes its time (as a real host's may), which gives the device
// thread every chance to decode on meanwhile.
TEST(AudioStop, ResetsThePlayTimeAndEndsPlayTimeReports)
{
    constexpr int kStopAfterFrames = 35;
    const std::string source = MakeMedia("position.wav", PositionSignalInput(3), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const std::thread::id testThread = std::this_thread::get_id();
    Session session;
    std::atomic<int> frames{0};
    session.events.onPlayTime = [&](PlayerHandle, int) { ++frames; };
    session.events.onState = [testThread](PlayerHandle, int state) {
        if (state == PLAYER_STATE_STOPPED && std::this_thread::get_id() == testThread) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    ASSERT_EQ(session.Open(source), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(WaitUntil([&] { return frames.load() >= kStopAfterFrames; }));
    ASSERT_EQ(PlayerStop(session.player), PLAYER_OK);
    int playTime = -1;
    EXPECT_EQ(PlayerGetPlayTime(session.player, &playTime), PLAYER_OK);
    EXPECT_EQ(playTime, 0) << "the play time right after PlayerStop returned";
    EXPECT_EQ(PlayerClose(session.player), PLAYER_OK);

    const auto log = session.events.Events();
    const auto stopped = std::find_if(log.begin(), log.end(), [](const PlayerEvent& e) {
        return e.kind == PlayerEvent::Kind::State && e.value == PLAYER_STATE_STOPPED;
    });
    ASSERT_NE(stopped, log.end());
    const auto late = std::count_if(
        stopped, log.end(), [](const PlayerEvent& e) { return e.kind == PlayerEvent::Kind::PlayTime; });
    // A report the device thread had begun before Stop's quit request may
    // still arrive; Stop does not wait for the device thread, which may be
    // calling back into the player itself. Nothing beyond that one.
    EXPECT_LE(late, 1) << "play times reported after the stopped state (" << frames.load() << " in all)";
}

} // namespace
} // namespace velqo_test
