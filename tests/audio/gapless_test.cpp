// Gapless playback: a next source queued with PlayerQueueNext follows the
// current one in the device stream with nothing lost, added or silenced
// between, as FFmpeg decodes the two one after the other; the next-source
// callback comes before the one end of the stream; take-backs, cancels and a
// next source that fails leave the current source ending as without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_harness.h"
#include "disk_audio.h"
#include "loopback_http_server.h"
#include "media.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

struct Format {
    const char* name;
    const char* extension;
    int rate; // of the generated signal
    std::vector<std::string> encoding;
};
void PrintTo(const Format& format, std::ostream* out)
{
    *out << format.name;
}

const Format kFormats[] = {
    {"Wav", ".wav", 44100, {"-c:a", "pcm_s16le"}},
    {"Flac", ".flac", 44100, {"-c:a", "flac"}},
    {"Mp3WithLameHeader", ".mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "128k"}},
    {"AacInMp4", ".m4a", 44100, {"-c:a", "aac", "-b:a", "128k"}},
    {"Opus", ".opus", 48000, {"-c:a", "libopus", "-b:a", "96k"}},
    {"Vorbis", ".ogg", 44100, {"-c:a", "libvorbis", "-q:a", "4"}},
};

// Two sources of one format that sound different: the first a 440/660 Hz
// tone, the second a 523/784 Hz one, of lengths that end mid-frame.
struct SourcePair {
    std::string first;
    std::string second;
};
SourcePair MakePair(const Format& format)
{
    const std::string rate = std::to_string(format.rate);
    FfmpegArgs encoding(format.encoding.begin(), format.encoding.end());
    SourcePair pair;
    pair.first =
        MakeMedia(std::string("gapless/first") + format.extension, ToneInput(1.237, format.rate), encoding);
    pair.second = MakeMedia(
        std::string("gapless/second") + format.extension,
        LavfiInput("aevalsrc=0.4*sin(2*PI*523*t)|0.4*sin(2*PI*784*t):s=" + rate + ":d=0.871"), encoding);
    return pair;
}

// FFmpeg's decoding of both, one after the other.
std::vector<int16_t> ReferenceOfBoth(const SourcePair& pair)
{
    std::vector<int16_t> both = FfmpegReferencePcm(pair.first);
    const std::vector<int16_t> second = FfmpegReferencePcm(pair.second);
    if (both.empty() || second.empty()) {
        return {};
    }
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

// What the next-source callback reported, with what the test needs to know
// about its moment: the thread, the total time then, and how many ends of
// the stream had come before it.
struct NextSourceReport {
    int result;
    int reason;
    int totalMs;
    std::thread::id thread;
    int eosBefore;
};
struct NextSourceLog {
    std::mutex mutex;
    std::vector<NextSourceReport> reports;
    Recorder* events = nullptr;

    std::vector<NextSourceReport> Reports()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return reports;
    }
};
void PLAYER_CALL OnNextSource(PlayerHandle handle, int result, int reason, void* self)
{
    auto* log = static_cast<NextSourceLog*>(self);
    int total = -1;
    PlayerGetTotalTime(handle, &total);
    std::lock_guard<std::mutex> hold(log->mutex);
    log->reports.push_back({result, reason, total, std::this_thread::get_id(), log->events->EosCount()});
}

int TotalTimeOf(const std::string& source)
{
    Session probe;
    EXPECT_EQ(probe.Open(source), PLAYER_OK);
    int total = -1;
    PlayerGetTotalTime(probe.player, &total);
    PlayerClose(probe.player);
    return total;
}

PlayOptions NoMute(int timeBufferingMs = 0)
{
    PlayOptions options;
    options.startMute = 0;
    options.timeBufferingMs = timeBufferingMs;
    return options;
}

// Plays first with second queued next, to the one end of the stream, and
// checks the device stream sample for sample against FFmpeg's decoding of
// the two, and the callbacks' order, thread and times.
void ExpectSeamless(const std::string& first, const std::string& second,
                    const std::vector<int16_t>& reference, const PlayOptions& options,
                    const std::string& label)
{
    SCOPED_TRACE(label);
    const int secondTotal = TotalTimeOf(second);
    Session session(options);
    NextSourceLog log;
    log.events = &session.events;
    PlayerSetNextSourceCallback(session.player, &OnNextSource, &log);
    ASSERT_EQ(session.Open(first), PLAYER_OK);
    ASSERT_EQ(PlayerQueueNext(session.player, second.c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos());
    int state = -1;
    PlayerGetState(session.player, &state);
    EXPECT_EQ(state, PLAYER_STATE_STOPPED);
    const std::vector<int> states = session.events.States();
    ASSERT_EQ(PlayerClose(session.player), PLAYER_OK);
    PlayerSetNextSourceCallback(session.player, nullptr, nullptr);

    ExpectExactAfterMute(session.Output(), reference, 0, label);

    // PLAYING once, STOPPED once at the very end: the seam is no stop.
    EXPECT_EQ(std::count(states.begin(), states.end(), PLAYER_STATE_PLAYING), 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), PLAYER_STATE_STOPPED), 1);
    const std::vector<NextSourceReport> reports = log.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].result, PLAYER_OK);
    EXPECT_EQ(reports[0].reason, PLAYER_REASON_NONE);
    EXPECT_EQ(reports[0].eosBefore, 0) << "the end of the stream came before the next source was heard";
    EXPECT_EQ(reports[0].totalMs, secondTotal) << "the total time is the next source's once it is heard";
    EXPECT_EQ(session.events.EosCount(), 1);
    // On the device thread, where the play times come from.
    const auto playTimes = session.events.Events(PlayerEvent::Kind::PlayTime);
    ASSERT_FALSE(playTimes.empty());
    EXPECT_EQ(reports[0].thread, playTimes.back().thread);
    // The play times run through the first source, then start again with
    // the second: once.
    int restarts = 0;
    for (size_t i = 1; i < playTimes.size(); ++i) {
        restarts += playTimes[i].value < playTimes[i - 1].value ? 1 : 0;
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_LE(playTimes.back().value, secondTotal);
}

class GaplessSeamTest : public ::testing::TestWithParam<Format> {};

TEST_P(GaplessSeamTest, LocalFilesFollowEachOtherAsFfmpegDecodesThem)
{
    const SourcePair pair = MakePair(GetParam());
    ASSERT_FALSE(pair.first.empty() || pair.second.empty());
    const std::vector<int16_t> reference = ReferenceOfBoth(pair);
    ASSERT_FALSE(reference.empty());
    ExpectSeamless(pair.first, pair.second, reference, NoMute(), "local");
}

TEST_P(GaplessSeamTest, HttpSourcesFollowEachOtherAsFfmpegDecodesThem)
{
    const SourcePair pair = MakePair(GetParam());
    ASSERT_FALSE(pair.first.empty() || pair.second.empty());
    const std::vector<int16_t> reference = ReferenceOfBoth(pair);
    ASSERT_FALSE(reference.empty());
    const std::string directory = std::filesystem::path(pair.first).parent_path().string();
    LoopbackHttpServer server(HttpServerMode::ServeDirectory(directory));
    const auto name = [](const std::string& path) {
        return "/" + std::filesystem::path(path).filename().string();
    };
    ExpectSeamless(server.Url(name(pair.first)), server.Url(name(pair.second)), reference, NoMute(), "http");
}

INSTANTIATE_TEST_SUITE_P(Formats, GaplessSeamTest, ::testing::ValuesIn(kFormats),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A server that sends no faster than twice the bitrate, with the time
// buffering on and the device paced as a sound card plays: the next source
// is opened while the current one plays, the device does not run dry at the
// seam, and its samples follow each other as over a fast link.
TEST(GaplessSlowServer, SeamHasNoGap)
{
    const SourcePair pair = MakePair(kFormats[2]); // MP3: 16 kB/s
    ASSERT_FALSE(pair.first.empty() || pair.second.empty());
    const std::vector<int16_t> reference = ReferenceOfBoth(pair);
    ASSERT_FALSE(reference.empty());
    HttpServerMode mode =
        HttpServerMode::ServeDirectory(std::filesystem::path(pair.first).parent_path().string());
    mode.bytesPerSecond = 32000;
    LoopbackHttpServer server(mode);
    const auto name = [](const std::string& path) {
        return "/" + std::filesystem::path(path).filename().string();
    };
    PlayOptions options = NoMute(300);
    options.diskDelayMs = 23;
    ExpectSeamless(server.Url(name(pair.first)), server.Url(name(pair.second)), reference, options,
                   "slow server");
}

// The journeys below play the first source alone, whatever was queued: the
// output is its FFmpeg decoding, then silence, and the next-source callback
// tells what became of the next source.
struct CancelCase {
    const char* name;
    // What the host does once the first source plays, before its end.
    void (*act)(PlayerHandle player);
    bool failsToOpen; // the next source named is one that cannot be opened
};
void PrintTo(const CancelCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const CancelCase kCancelCases[] = {
    {"TakenBackWithNull", [](PlayerHandle player) { EXPECT_EQ(PlayerQueueNext(player, nullptr), PLAYER_OK); },
     false},
    {"SeekCancelsIt", [](PlayerHandle player) { EXPECT_EQ(PlayerSeek(player, 0), PLAYER_OK); }, false},
    {"NextSourceFailsToOpen", [](PlayerHandle) {}, true},
};

class GaplessCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(GaplessCancelTest, TheFirstSourceEndsAsWithoutIt)
{
    const CancelCase& c = GetParam();
    const SourcePair pair = MakePair(kFormats[0]);
    ASSERT_FALSE(pair.first.empty() || pair.second.empty());
    const std::vector<int16_t> first = FfmpegReferencePcm(pair.first);
    ASSERT_FALSE(first.empty());
    // Preload 0: the whole first source is read, and the next one opened and
    // queued behind it, before the host acts.
    PlayOptions options = NoMute();
    options.preloadKiB = 0;
    Session session(options);
    NextSourceLog log;
    log.events = &session.events;
    PlayerSetNextSourceCallback(session.player, &OnNextSource, &log);
    ASSERT_EQ(session.Open(pair.first), PLAYER_OK);
    const std::string next = c.failsToOpen ? ScratchPath("gapless/no-such-file.wav") : pair.second;
    ASSERT_EQ(PlayerQueueNext(session.player, next.c_str()), PLAYER_OK);
    std::atomic<bool> acted{false};
    const PlayerHandle player = session.player;
    session.events.onPlayTime = [&acted, &c, player](PlayerHandle, int milliseconds) {
        if (milliseconds >= 300 && !acted.exchange(true)) {
            c.act(player);
        }
    };
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos());
    ASSERT_EQ(PlayerClose(session.player), PLAYER_OK);
    PlayerSetNextSourceCallback(session.player, nullptr, nullptr);
    EXPECT_EQ(session.events.EosCount(), 1);

    const std::vector<NextSourceReport> reports = log.Reports();
    if (c.failsToOpen) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].result, PLAYER_ERR_MEDIA);
        EXPECT_EQ(reports[0].reason, PLAYER_REASON_NO_SUCH_FILE);
        EXPECT_EQ(reports[0].eosBefore, 0);
        ExpectExactAfterMute(session.Output(), first, 0, c.name);
    } else {
        EXPECT_TRUE(reports.empty());
        // Played from the start up to the act, and (for the seek) again from
        // the start: what ends the output is the first source's end.
        const std::vector<int16_t> output = session.Output();
        size_t last = output.size();
        while (last > 0 && output[last - 1] == 0) {
            --last;
        }
        size_t firstLast = first.size();
        while (firstLast > 0 && first[firstLast - 1] == 0) {
            --firstLast;
        }
        ASSERT_GE(last, firstLast);
        for (size_t i = 0; i < 4096 && i < firstLast; ++i) {
            ASSERT_EQ(output[last - 1 - i], first[firstLast - 1 - i])
                << "at " << i << " samples before the end";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Journeys, GaplessCancelTest, ::testing::ValuesIn(kCancelCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Stop and Close take the next source back: a Play after the Stop plays the
// first source alone from its start, and a Close reports nothing of it.
TEST(GaplessCancel, StopAndCloseTakeTheNextSourceBack)
{
    const SourcePair pair = MakePair(kFormats[0]);
    ASSERT_FALSE(pair.first.empty() || pair.second.empty());
    const std::vector<int16_t> first = FfmpegReferencePcm(pair.first);
    const int firstTotal = TotalTimeOf(pair.first);
    PlayOptions options = NoMute();
    options.preloadKiB = 0;
    Session session(options);
    NextSourceLog log;
    log.events = &session.events;
    PlayerSetNextSourceCallback(session.player, &OnNextSource, &log);
    ASSERT_EQ(session.Open(pair.first), PLAYER_OK);
    ASSERT_EQ(PlayerQueueNext(session.player, pair.second.c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(WaitUntil([&] {
        int ms = 0;
        return PlayerGetPlayTime(session.player, &ms) == PLAYER_OK && ms >= 200;
    }));
    ASSERT_EQ(PlayerStop(session.player), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos());
    int total = -1;
    PlayerGetTotalTime(session.player, &total);
    EXPECT_EQ(total, firstTotal) << "the first source is still the one open";
    // Named again, then closed before its seam: nothing is reported of it.
    ASSERT_EQ(PlayerQueueNext(session.player, pair.second.c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerClose(session.player), PLAYER_OK);
    EXPECT_EQ(PlayerQueueNext(session.player, pair.second.c_str()), PLAYER_ERR_STATE);
    PlayerSetNextSourceCallback(session.player, nullptr, nullptr);
    EXPECT_TRUE(log.Reports().empty());
    EXPECT_EQ(session.events.EosCount(), 1);
    // The last play of the first source is whole at the end of the output.
    const std::vector<int16_t> output = session.Output();
    ASSERT_GE(output.size(), first.size());
    size_t last = output.size();
    while (last > 0 && output[last - 1] == 0) {
        --last;
    }
    size_t firstLast = first.size();
    while (firstLast > 0 && first[firstLast - 1] == 0) {
        --firstLast;
    }
    ASSERT_GE(last, firstLast);
    for (size_t i = 0; i < firstLast; ++i) {
        ASSERT_EQ(output[last - firstLast + i], first[i]) << "at source sample " << i;
    }
}

// A next source named and taken back again and again while the reader reads
// the current one: each call cuts the reader's read off, which must be read
// again, not taken for the end of the file. The first source plays whole,
// alone, to its one end.
TEST(GaplessCancel, NamingAndTakingBackWhileTheReaderReadsLosesNothing)
{
    const SourcePair pair = MakePair(kFormats[0]);
    ASSERT_FALSE(pair.second.empty());
    // Within the preload limit: read whole while the calls come.
    const std::string longer = MakeMedia("gapless/longer.wav", ToneInput(4.0, 44100), {"-c:a", "pcm_s16le"});
    const std::vector<int16_t> first = FfmpegReferencePcm(longer);
    ASSERT_FALSE(first.empty());
    // Paced as a sound card: the calls are over long before the first
    // source's end is played, so no seam is ever reached.
    PlayOptions options = NoMute();
    options.diskDelayMs = 23;
    Session session(options);
    ASSERT_EQ(session.Open(longer), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    const auto callsEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < callsEnd) {
        ASSERT_EQ(PlayerQueueNext(session.player, pair.second.c_str()), PLAYER_OK);
        ASSERT_EQ(PlayerQueueNext(session.player, nullptr), PLAYER_OK);
    }
    ASSERT_TRUE(session.events.WaitForEos());
    ASSERT_EQ(PlayerClose(session.player), PLAYER_OK);
    EXPECT_EQ(session.events.EosCount(), 1);
    ExpectExactAfterMute(session.Output(), first, 0, "named and taken back while read");
}

TEST(GaplessApi, RefusesWhatCannotFollow)
{
    Session session(NoMute());
    EXPECT_EQ(PlayerQueueNext(session.player, "x.wav"), PLAYER_ERR_STATE) << "closed";
    EXPECT_EQ(PlayerQueueNext(nullptr, "x.wav"), PLAYER_ERR_HANDLE);
    EXPECT_EQ(PlayerSetNextSourceCallback(nullptr, nullptr, nullptr), PLAYER_ERR_HANDLE);
    const SourcePair pair = MakePair(kFormats[0]);
    ASSERT_EQ(session.Open(pair.first), PLAYER_OK);
    EXPECT_EQ(PlayerQueueNext(session.player, "concat:a.wav|b.wav"), PLAYER_ERR_MEDIA)
        << "a scheme that does not play";
    EXPECT_EQ(PlayerQueueNext(session.player, nullptr), PLAYER_OK) << "nothing to take back";
    ASSERT_EQ(PlayerClose(session.player), PLAYER_OK);
}

} // namespace
} // namespace velqo_test
