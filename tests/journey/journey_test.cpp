// Journeys through the exported calls, each checked step by step against
// what velqo_player.h promises and, at its end, against the audio the
// device received. Every journey runs in a process of its own (there is one
// audio device). A failure prints the seed and the steps; run one seed
// again with VELQO_JOURNEY_SEED=N and --gtest_filter='JourneyFromEnvironment.*'.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "journey/journey.h"
#include "run_conditions.h"

namespace velqo_test {
namespace journey {
namespace {

void Expect(const Plan& plan)
{
    const Outcome outcome = Run(plan);
    if (outcome.passed) {
        std::printf("%s  took %.1f s\n", outcome.log.c_str(), outcome.seconds);
        std::fflush(stdout);
    }
    EXPECT_TRUE(outcome.passed) << outcome.faults.size() << " fault(s), first: "
                                << (outcome.faults.empty() ? "" : outcome.faults.front()) << "\n"
                                << outcome.log;
}

// The heard audio is cut into runs before it is placed in epochs: a run that
// joined frames across a stretch of silence would span two epochs. The seed
// 50000175 of a tester without QueueNext met it now and then: a seek past the
// end landed just as frame 27647 had been played, and the Play after the end
// began to be heard at 27648.
struct RunsRow {
    const char* name;
    std::vector<int64_t> frames; // what the capture holds: source frames, -1 for silence
    std::vector<HeardRun> runs;
};

void PrintTo(const RunsRow& row, std::ostream* out)
{
    *out << row.name;
}

// The volume-64 coding of the journeys' sources.
std::vector<int16_t> CodedAtHalfVolume(const std::vector<int64_t>& frames)
{
    constexpr int64_t kLowFrames = 16384;
    std::vector<int16_t> pcm;
    for (const int64_t frame : frames) {
        pcm.push_back(frame < 0 ? 0 : static_cast<int16_t>(frame % kLowFrames - 8192));
        pcm.push_back(frame < 0 ? 0 : static_cast<int16_t>(8192 + frame / kLowFrames));
    }
    return pcm;
}

class HeardRuns : public ::testing::TestWithParam<RunsRow> {};

TEST_P(HeardRuns, FollowTheSourceAndTheDeviceStream)
{
    const RunsRow& row = GetParam();
    std::vector<HeardRun> runs;
    std::string firstGarbled;
    EXPECT_EQ(AddHeardRuns(CodedAtHalfVolume(row.frames), 100, 100000, runs, firstGarbled), 0);
    ASSERT_EQ(runs.size(), row.runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
        EXPECT_EQ(runs[r].start, row.runs[r].start) << "run " << r;
        EXPECT_EQ(runs[r].end, row.runs[r].end) << "run " << r;
        EXPECT_EQ(runs[r].at, row.runs[r].at) << "run " << r;
        EXPECT_EQ(runs[r].to, row.runs[r].to) << "run " << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeardRuns,
    ::testing::Values(
        RunsRow{"OneStretch", {27646, 27647, 27648}, {{27646, 27648, 100, 102}}},
        RunsRow{"SilenceBetweenFramesThatFollowInTheSource",
                {27646, 27647, -1, -1, 27648, 27649},
                {{27646, 27647, 100, 101}, {27648, 27649, 104, 105}}},
        RunsRow{"AJumpInTheSource", {10, 11, 40000, 40001}, {{10, 11, 100, 101}, {40000, 40001, 102, 103}}},
        RunsRow{"SilenceAtBothEnds", {-1, 5, 6, -1}, {{5, 6, 101, 102}}}),
    [](const ::testing::TestParamInfo<RunsRow>& row) { return std::string(row.param.name); });

// Seeds 1 to 14 walk each source once on a fast and once on a real-time
// device (the seed picks both); 15 to 21 walk each once more.
class JourneySeeds : public ::testing::TestWithParam<uint64_t> {};

TEST_P(JourneySeeds, EveryStepKeepsThePromisesOfTheHeader)
{
    Expect(PlanFromSeed(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, JourneySeeds, ::testing::Range<uint64_t>(1, 22));

// Journeys that pin what random walks find only now and then.
struct Scripted {
    const char* name;
    size_t source; // index into Sources()
    Pacing pacing;
    std::vector<Step> steps;
};

void PrintTo(const Scripted& row, std::ostream* out)
{
    *out << row.name;
}

class ScriptedJourneys : public ::testing::TestWithParam<Scripted> {};

TEST_P(ScriptedJourneys, EndAsTheHeaderPromises)
{
    const Scripted& row = GetParam();
    Plan plan;
    plan.label = row.name;
    plan.source = Sources()[row.source];
    plan.pacing = row.pacing;
    plan.steps = row.steps;
    Expect(plan);
}

const Step kOpen{Call::Open, 0};
const Step kPlay{Call::Play, 0};
const Step kPause{Call::Pause, 0};
const Step kReadAll{Call::WaitReadAll, 0};

// Sources(): 0 shorter than the start mute, 2 read whole at once by the
// reader, 5 lengthless over HTTP.
INSTANTIATE_TEST_SUITE_P(
    Pinned, ScriptedJourneys,
    ::testing::Values(
        // Once the reader has read the whole source, playback must still
        // end after a pause and a resume, or after a second Play.
        Scripted{"ResumeAfterTheWholeFileIsRead",
                 2,
                 Pacing::RealTime,
                 {kOpen, kPlay, kReadAll, kPause, {Call::Wait, 200}, kPlay}},
        Scripted{"SecondPlayAfterTheWholeFileIsRead", 2, Pacing::RealTime, {kOpen, kPlay, kReadAll, kPlay}},
        Scripted{"ResumeOfASourceShorterThanTheStartMute", 0, Pacing::Fast, {kOpen, kPlay, kPause, kPlay}},
        // The server's close is the end of a stream without a length: one
        // end of stream, no second round of the same audio.
        Scripted{"LengthlessStreamEndsOnce", 5, Pacing::Fast, {kOpen, kPlay}},
        // After the end a seek moves where the next Play starts from; a
        // stream without a length refuses it, and the Play rewinds.
        Scripted{"SeekToTheEndAfterTheEndOfALengthlessStream",
                 5,
                 Pacing::Fast,
                 {kOpen, kPlay, {Call::Wait, 600}, {Call::Seek, 3000}}},
        Scripted{"SeekPastTheEndAfterTheEndOfALengthlessStream",
                 5,
                 Pacing::Fast,
                 {kOpen, kPlay, {Call::Wait, 600}, {Call::Seek, 3500}}},
        Scripted{"SeekToTheEndAfterTheEndOfAnHttpSource",
                 4,
                 Pacing::Fast,
                 {kOpen, kPlay, {Call::Wait, 600}, {Call::Seek, 3000}}},
        Scripted{"NothingDecodedBeforeAStopIsHeardAfterIt",
                 5,
                 Pacing::RealTime,
                 {kOpen,
                  {Call::SetVolume, 128},
                  {Call::Wait, 210},
                  kPlay,
                  {Call::Wait, 1129},
                  {Call::Seek, 3000},
                  {Call::Wait, 36},
                  {Call::Stop, 0},
                  {Call::Wait, 460},
                  kPlay}},
        Scripted{"LengthlessStreamEndsOnceInRealTime",
                 5,
                 Pacing::RealTime,
                 {kOpen, kPlay, {Call::Wait, 500}, {Call::SetVolume, 128}}},
        // A source queued as its own next source plays twice without a gap
        // and ends once; local and over HTTP, and taken back by a seek.
        Scripted{"FollowsItselfWithoutAGap",
                 2,
                 Pacing::Fast,
                 {kOpen, {Call::SetVolume, 128}, {Call::QueueNext, 0}, kPlay, {Call::Wait, 400}}},
        Scripted{"LengthlessStreamFollowsItself",
                 5,
                 Pacing::Fast,
                 {kOpen, {Call::SetVolume, 128}, kPlay, kReadAll, {Call::QueueNext, 0}, {Call::Wait, 400}}},
        Scripted{"SeekTakesTheNextSourceBack",
                 2,
                 Pacing::Fast,
                 {kOpen, {Call::SetVolume, 128}, {Call::QueueNext, 0}, kPlay, kReadAll, {Call::Seek, 1000}}},
        Scripted{"QueuedWhilePausedAfterTheWholeFileIsRead",
                 2,
                 Pacing::RealTime,
                 {kOpen, kPlay, kReadAll, kPause, {Call::QueueNext, 0}, kPlay, {Call::Wait, 3500}}}),
    [](const ::testing::TestParamInfo<Scripted>& row) { return std::string(row.param.name); });

// On a real sound server (tests/journey/on_sound_server.sh sets one up and
// runs these): the device's timing is the server's, and the first seconds of
// a stream are where a server holds the most. Nothing is captured there, so
// the calls, their bounds and the reports are checked, not the audio.
bool OnSoundServer()
{
    return EnvInt("VELQO_JOURNEY_SOUND_SERVER", 0) == 1;
}

class SoundServerSeeds : public ::testing::TestWithParam<uint64_t> {};

TEST_P(SoundServerSeeds, EveryStepKeepsThePromisesOfTheHeader)
{
    if (!OnSoundServer()) {
        GTEST_SKIP() << "run by tests/journey/on_sound_server.sh";
    }
    Expect(PlanFromSeed(GetParam(), true));
}

INSTANTIATE_TEST_SUITE_P(SoundServer, SoundServerSeeds, ::testing::Range<uint64_t>(1, 8));

class SoundServerEarlyEnds : public ::testing::TestWithParam<Scripted> {};

TEST_P(SoundServerEarlyEnds, EndAsTheHeaderPromises)
{
    if (!OnSoundServer()) {
        GTEST_SKIP() << "run by tests/journey/on_sound_server.sh";
    }
    const Scripted& row = GetParam();
    Plan plan;
    plan.label = row.name;
    plan.source = Sources()[row.source];
    plan.pacing = Pacing::SoundServer;
    plan.steps = row.steps;
    Expect(plan);
}

const Step kClose{Call::Close, 0};
const Step kStop{Call::Stop, 0};

// Sources(): 2 a 3 s file, 4 a 3 s file over HTTP.
INSTANTIATE_TEST_SUITE_P(
    SoundServer, SoundServerEarlyEnds,
    ::testing::Values(
        Scripted{"CloseRightAfterPlay", 2, Pacing::SoundServer, {kOpen, kPlay, kClose}},
        Scripted{"StopAfterATenth", 2, Pacing::SoundServer, {kOpen, kPlay, {Call::Wait, 100}, kStop}},
        Scripted{"PauseThenClose", 2, Pacing::SoundServer, {kOpen, kPlay, {Call::Wait, 300}, kPause, kClose}},
        Scripted{"SkipTwiceInTheFirstSecond",
                 2,
                 Pacing::SoundServer,
                 {kOpen, kPlay, {Call::Wait, 600}, kClose, kOpen, kPlay, {Call::Wait, 150}, kStop}},
        Scripted{"SeekThenCloseAfterASecond",
                 2,
                 Pacing::SoundServer,
                 {kOpen, kPlay, {Call::Wait, 1000}, {Call::Seek, 0}, {Call::Wait, 200}, kClose}},
        Scripted{
            "CloseOfAnHttpSourceEarly", 4, Pacing::SoundServer, {kOpen, kPlay, {Call::Wait, 400}, kClose}}),
    [](const ::testing::TestParamInfo<Scripted>& row) { return std::string(row.param.name); });

TEST(JourneyFromEnvironment, Seed)
{
    const long seed = EnvInt("VELQO_JOURNEY_SEED", 0);
    if (seed <= 0) {
        GTEST_SKIP() << "set VELQO_JOURNEY_SEED to run one journey";
    }
    Expect(PlanFromSeed(static_cast<uint64_t>(seed)));
}

} // namespace
} // namespace journey
} // namespace velqo_test
