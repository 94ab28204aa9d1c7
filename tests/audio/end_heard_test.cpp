// The end of a source is heard: a host that closes or destroys its player as
// soon as it is told of the end of the stream, from the end-of-stream
// callback or right after it, finds every sample of the source in what the
// device played, to the last one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "audio/audio_harness.h"
#include "disk_audio.h"
#include "media.h"

namespace velqo_test {
namespace {

// Plays a generated source once for each moment at which a host may end its player, and compares
// the device's output with FFmpeg's decoding. The end-of-stream callback closes the player,
// destroys it or only notes the end, then sets a shared flag. The test thread waits for that flag
// before it closes or destroys what is left and reads the output.
enum class HostEnds { CloseInTheCallback, DestroyInTheCallback, CloseRightAfter };

std::atomic<bool> g_told{false};

void PLAYER_CALL CloseAtTheEnd(PlayerHandle player, void*)
{
    // The flag is set only after this returns, so the test thread cannot destroy the player while
    // the close is still running.
    PlayerClose(player);
    g_told = true;
}
void PLAYER_CALL DestroyAtTheEnd(PlayerHandle player, void*)
{
    PlayerDestroyHandle(player);
    g_told = true;
}
void PLAYER_CALL NoteTheEnd(PlayerHandle, void*)
{
    g_told = true;
}

class EndHeardTest : public ::testing::TestWithParam<HostEnds> {};

TEST_P(EndHeardTest, EverySampleReachesTheDevice)
{
    const std::string source = MakeMedia("position.wav", PositionSignalInput(1.5), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const std::vector<int16_t> reference = FfmpegReferencePcm(source);
    // Bytes become 16-bit samples, both channels counted: 30 muted chunks of 4096 bytes are 122880
    // bytes, or 61440 samples.
    const size_t mutedSamples = MutedSourceBytes(ProbeAudioPackets(source).sizes) / sizeof(int16_t);

    PlayerHandle player = nullptr;
    ASSERT_EQ(PlayerCreateHandle(&player), PLAYER_OK);
    Session session({}, player);
    ASSERT_EQ(session.Open(source), PLAYER_OK);
    const HostEnds ends = GetParam();
    // The flag outlives each parameter's run; left true, it would end the wait below before this
    // stream had ended.
    g_told = false;
    PlayerSetEosCallback(player,
                         ends == HostEnds::CloseInTheCallback     ? &CloseAtTheEnd
                         : ends == HostEnds::DestroyInTheCallback ? &DestroyAtTheEnd
                                                                  : &NoteTheEnd,
                         nullptr);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    ASSERT_TRUE(WaitUntil([] { return g_told.load(); })) << "no end of stream";
    if (ends == HostEnds::CloseRightAfter) {
        EXPECT_EQ(PlayerClose(player), PLAYER_OK);
    }
    // After a destroy in the callback the handle is no longer valid; the other two cases still own
    // it here.
    if (ends != HostEnds::DestroyInTheCallback) {
        PlayerDestroyHandle(player);
    }
    ExpectExactAfterMute(session.Output(), reference, mutedSamples, "the whole source, to its last sample");
}

INSTANTIATE_TEST_SUITE_P(HostEnds, EndHeardTest,
                         ::testing::Values(HostEnds::CloseInTheCallback, HostEnds::DestroyInTheCallback,
                                           HostEnds::CloseRightAfter),
                         [](const ::testing::TestParamInfo<HostEnds>& param) {
                             // GoogleTest needs these names to be unique and free of spaces.
                             switch (param.param) {
                             case HostEnds::CloseInTheCallback:
                                 return "ClosesInTheEndOfStreamCallback";
                             case HostEnds::DestroyInTheCallback:
                                 return "DestroysInTheEndOfStreamCallback";
                             case HostEnds::CloseRightAfter:
                                 return "ClosesRightAfterIt";
                             }
                             return "";
                         });

} // namespace
} // namespace velqo_test
