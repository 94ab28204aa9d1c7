/*
 * Runs one source through a player whose device stream goes to a capture file, then checks the
 * captured samples against the source or a reference. A Session sets up the disk driver and the
 * player's options before opening, and PlayToEnd drives it through play, end of stream and close,
 * copying the samples out before the session removes its file. MutedSourceBytes and
 * FewestMutedSourceBytes predict how much source the silent start swallows. ExpectExactAfterMute
 * takes such a length as exact, whereas ExpectPlayedFrom takes bounds and finds the offset through
 * MatchInReference. Sample indexes count interleaved stereo values, so a frame starts at an even
 * index, while the mixing model counts bytes.
 */
#include "audio/audio_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

#include "command.h"
#include "disk_audio.h"

namespace velqo_test {

// Runs ffprobe twice, once for the packets and once for the time base. Timestamps and sizes come
// on separate lines and go into separate vectors, so entry i of both belongs to the same packet
// only while each packet yields one of each; the size comparison at the end checks that.
PacketInfo ProbeAudioPackets(const std::string& file)
{
    PacketInfo info;
    std::string packets;
    const bool ok = ReadCommandOutput({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                       "packet=pts,size", "-of", "default=noprint_wrappers=1", file},
                                      packets);
    EXPECT_TRUE(ok) << "ffprobe failed on " << file;
    std::istringstream lines(packets);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("pts=", 0) == 0) {
            // A packet without a timestamp still gets an entry, the lowest int64_t, so that later
            // timestamps stay level with their sizes.
            info.pts.push_back(line == "pts=N/A" ? std::numeric_limits<int64_t>::min()
                                                 : std::stoll(line.substr(4)));
        } else if (line.rfind("size=", 0) == 0) {
            info.sizes.push_back(std::stoul(line.substr(5)));
        }
    }
    std::string timeBase;
    ReadCommandOutput({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                       "stream=time_base", "-of", "default=noprint_wrappers=1:nokey=1", file},
                      timeBase);
    int num = 0;
    int den = 0;
    // Output that does not parse, or a zero denominator, leaves timeBase at 0.0, which the last
    // expectation reports.
    if (std::sscanf(timeBase.c_str(), "%d/%d", &num, &den) == 2 && den != 0) {
        info.timeBase = static_cast<double>(num) / den;
    }
    EXPECT_EQ(info.sizes.size(), info.pts.size());
    EXPECT_GT(info.timeBase, 0.0);
    return info;
}

// Walks the runs in playing order, cutting each where it or the device buffer ends. With a
// 4096-byte buffer, frames of 3000 bytes and three muted chunks, the chunks are 3000, 1096 (the
// buffer is full) and 1904, so 6000 source bytes are muted. With 1000 zeros in front they are
// 1000, 3000 and 96, and only 3096 bytes come from the source. If the frames run out first, the
// result is their total size.
size_t MutedSourceBytes(const std::vector<size_t>& frameBytes, size_t leadingZeroChunkBytes, int mutedChunks)
{
    size_t positionInDeviceBuffer = 0;
    int chunks = 0;
    size_t consumedSource = 0;
    // Mixes one run of bytes (a decoded frame, or the stretch of zeros) in
    // chunks; returns false once the muted chunks are used up.
    auto mix = [&](size_t bytes, bool fromSource) {
        while (bytes > 0) {
            // Tested before a chunk is taken, so a mutedChunks of 0 consumes nothing.
            if (chunks == mutedChunks) {
                return false;
            }
            const size_t chunk = std::min(bytes, kDeviceBufferBytes - positionInDeviceBuffer);
            bytes -= chunk;
            positionInDeviceBuffer = (positionInDeviceBuffer + chunk) % kDeviceBufferBytes;
            ++chunks;
            if (fromSource) {
                consumedSource += chunk;
            }
        }
        return chunks < mutedChunks;
    };
    if (leadingZeroChunkBytes > 0 && !mix(leadingZeroChunkBytes, false)) {
        return consumedSource;
    }
    for (size_t bytes : frameBytes) {
        if (!mix(bytes, true)) {
            break;
        }
    }
    return consumedSource;
}

// Starts from the case without zeros, then tries each whole-frame stretch up to one device buffer.
// A stretch costs one muted chunk but also moves the later boundaries, so the minimum is searched
// for rather than computed from one length.
size_t FewestMutedSourceBytes(const std::vector<size_t>& frameBytes)
{
    size_t fewest = MutedSourceBytes(frameBytes);
    for (size_t bytes = kOutputFrameBytes; bytes <= kDeviceBufferBytes; bytes += kOutputFrameBytes) {
        fewest = std::min(fewest, MutedSourceBytes(frameBytes, bytes));
    }
    return fewest;
}

// --- Session ----------------------------------------------------------------

Session::Session(PlayOptions options, PlayerHandle existing)
    : player(existing), events(NewRecorder()), m_options(options)
{
    // The player must be settled before the recorder is attached below. m_ownPlayer stays empty
    // for a caller's player, so the destructor leaves that one alone.
    if (player == nullptr) {
        m_ownPlayer = std::make_unique<ScopedPlayer>();
        player = *m_ownPlayer;
        EXPECT_NE(player, nullptr) << "no player could be made";
    }
    events.Attach(player);
}

namespace {

// Removes a capture file, first copying it into $VELQO_AUDIO_KEEP_DIR when
// that is set, for looking at a failure by hand.
void DiscardCapture(const std::string& file)
{
    // The name is empty until the first Open, which also calls this.
    if (file.empty()) {
        return;
    }
    const char* keep = std::getenv("VELQO_AUDIO_KEEP_DIR");
    if (keep != nullptr && keep[0] != '\0') {
        // There is no current test outside a running one; the name then falls back to "capture".
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test != nullptr ? test->name() : "capture") + "-" +
                           std::filesystem::path(file).filename().string();
        // Names of parameterized tests contain slashes, which would otherwise be taken as
        // directories.
        std::replace(name.begin(), name.end(), '/', '_');
        // The error_code overloads report failures without throwing, which matters because the
        // session's destructor calls this. Failing to keep a copy does not fail the test.
        std::error_code ignored;
        std::filesystem::create_directories(keep, ignored);
        const auto target = std::filesystem::path(keep) / name;
        std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ignored);
        std::printf("[ capture kept ] %s\n", target.string().c_str());
    }
    std::remove(file.c_str());
}

} // namespace

Session::~Session()
{
    m_ownPlayer.reset(); // the device is closed before its capture goes
    DiscardCapture(m_captureFile);
}

// Each call deletes the previous capture, so Output must be read before the session opens another
// source. The driver and the options are set before PlayerOpen so that they are in place for this
// source.
int Session::Open(const std::string& source)
{
    DiscardCapture(m_captureFile);
    m_captureFile = NewCaptureFile();
    UseDiskAudio(m_captureFile, m_options.diskDelayMs);
    PlayerSetVolume(player, m_options.volume);
    PlayerSetTimeBuffering(player, m_options.timeBufferingMs);
    PlayerSetPreloadBufferSize(player, m_options.preloadKiB);
    // Without a value the call is left out, so the player keeps whatever start mute it already
    // has.
    if (m_options.startMute.has_value()) {
        PlayerSetStartMute(player, *m_options.startMute);
    }
    return PlayerOpen(player, source.c_str());
}

std::vector<int16_t> Session::Output() const
{
    return ReadPcmS16(m_captureFile);
}

Capture PlayToEnd(const std::string& source, const PlayOptions& options, PlayerHandle player,
                  int seekBeforePlayMs)
{
    Capture capture;
    Session session(options, player);
    const int opened = session.Open(source);
    EXPECT_EQ(opened, PLAYER_OK) << source;
    if (opened != PLAYER_OK) {
        return capture;
    }
    if (seekBeforePlayMs != kNoSeek) {
        EXPECT_EQ(PlayerSeek(session.player, seekBeforePlayMs), PLAYER_OK);
    }
    EXPECT_EQ(PlayerPlay(session.player), PLAYER_OK);
    // A timeout fails the test but does not return: the player is still closed and what was
    // captured is still handed back.
    capture.reachedEnd = session.events.WaitForEos();
    EXPECT_TRUE(capture.reachedEnd) << "no end of stream for " << source;
    EXPECT_EQ(PlayerClose(session.player), PLAYER_OK);
    // Read after the close, when the device stream has ended, and before the session's destructor
    // deletes the file.
    capture.pcm = session.Output();
    capture.states = session.events.States();
    capture.playTimes = session.events.PlayTimes();
    if (player != nullptr) {
        // The caller's player keeps no callback into this session.
        Recorder::Detach(player);
    }
    return capture;
}

// --- Comparisons ------------------------------------------------------------

size_t ExpectExactAfterMute(const std::vector<int16_t>& output, const std::vector<int16_t>& source,
                            size_t mutedSourceSamples, const std::string& label, bool silenceAfter)
{
    SCOPED_TRACE(label);
    const size_t muted = mutedSourceSamples;
    // An odd count would start the comparison on a right-channel sample, and a count at or past
    // the source's end would leave nothing to compare.
    if (muted % 2 != 0 || muted >= source.size()) {
        ADD_FAILURE() << "muted length " << muted << " leaves no audible source of " << source.size();
        return SIZE_MAX;
    }
    // Source zeros right after the muted part look just like muting, so the two streams are
    // aligned on their first non-zero samples. For example, with 6000 muted samples, a first
    // source sound at 6002 and a first output sound at 10098, lead is 2 and start is 10096. The
    // 4096 samples beyond the muted ones are 8192 bytes, two whole buffers if a buffer holds 4096
    // bytes.
    const size_t sourceFirst = FirstNonZero(source, muted);
    const size_t outputFirst = FirstNonZero(output);
    if (sourceFirst == source.size()) {
        ADD_FAILURE() << "the source is silent after the muted part";
        return SIZE_MAX;
    }
    if (outputFirst == output.size()) {
        ADD_FAILURE() << "the output (" << output.size() << " samples) is silent throughout";
        return SIZE_MAX;
    }
    const size_t lead = sourceFirst - muted;
    // The indexes are unsigned, so this must be ruled out before the subtraction below, which
    // would wrap around. The check of start against muted guards the later subtraction in the same
    // way.
    if (outputFirst < lead) {
        ADD_FAILURE() << "audible output at sample " << outputFirst
                      << " is earlier than the muted part allows";
        return SIZE_MAX;
    }
    const size_t start = outputFirst - lead;
    EXPECT_EQ(start % 2, 0u) << "the first audible sample is a right-channel sample";
    if (start < muted) {
        ADD_FAILURE() << "the silence before audible output (" << start
                      << " samples) is shorter than the muted part (" << muted << ")";
        return SIZE_MAX;
    }
    // What precedes the audible output: whole device buffers written while
    // the device was paused, then the muted chunks, byte for byte.
    EXPECT_EQ(((start - muted) * 2) % kDeviceBufferBytes, 0u)
        << "the silence before audible output is not whole paused buffers plus the " << muted * 2
        << " muted bytes: " << start * 2 << " bytes";
    const size_t length = source.size() - muted;
    // start is at most outputFirst, which lies inside the output, so this difference cannot wrap.
    // Passing the check keeps every index of the loop below in range.
    if (output.size() - start < length) {
        ADD_FAILURE() << "output ends " << length - (output.size() - start) << " samples before the source";
        return SIZE_MAX;
    }
    for (size_t i = 0; i < length; ++i) {
        if (output[start + i] != source[muted + i]) {
            ADD_FAILURE() << "output differs from the source at source sample " << muted + i << " (frame "
                          << (muted + i) / 2 << ", channel " << (muted + i) % 2 << "): got "
                          << output[start + i] << ", expected " << source[muted + i];
            return SIZE_MAX;
        }
    }
    if (silenceAfter) {
        const size_t after = FirstNonZero(output, start + length);
        EXPECT_EQ(after, output.size())
            << "output continues after the end of the source, at sample " << after;
    }
    return start;
}

ReferenceMatch MatchInReference(const std::vector<int16_t>& output, size_t outputStart,
                                const std::vector<int16_t>& reference, size_t searchTo)
{
    // The probe is a cheap filter: up to 4096 samples (2048 stereo frames) must each be within 8
    // of the reference before an offset is compared in full.
    constexpr size_t kProbe = 4096;
    constexpr int kProbeTolerance = 8;
    ReferenceMatch best;
    outputStart -= outputStart % 2;
    size_t audibleEnd = output.size();
    while (audibleEnd > outputStart && output[audibleEnd - 1] == 0) {
        --audibleEnd;
    }
    // Trimming zeros may have cut off a silent right-channel sample; rounding up restores the
    // whole frame.
    audibleEnd += audibleEnd % 2;
    if (audibleEnd <= outputStart) {
        return best;
    }
    const size_t audible = audibleEnd - outputStart;
    int bestDiff = std::numeric_limits<int>::max();
    size_t bestImbalance = std::numeric_limits<size_t>::max();
    for (size_t offset = 0; offset <= searchTo && offset < reference.size(); offset += 2) {
        const size_t overlap = std::min(audible, reference.size() - offset);
        const size_t probe = std::min(kProbe, overlap);
        // The part of the reference left shrinks as the offset grows, so no later offset could
        // fill the probe either.
        if (probe < std::min(kProbe, audible)) {
            break; // too little reference left to judge
        }
        bool close = true;
        for (size_t i = 0; i < probe && close; ++i) {
            close = std::abs(output[outputStart + i] - reference[offset + i]) <= kProbeTolerance;
        }
        if (!close) {
            continue;
        }
        int worst = 0;
        // Stops once this offset is worse than the best so far. An equal difference has to run to
        // the end, since the tie is then decided by the imbalance.
        for (size_t i = 0; i < overlap && worst <= bestDiff; ++i) {
            worst = std::max(worst, std::abs(output[outputStart + i] - reference[offset + i]));
        }
        // On a periodic signal offsets a period apart tie; the one where the
        // audible output and the rest of the reference end closest together
        // is the real one.
        const size_t referenceLeft = reference.size() - offset;
        // For example, with a period of 100 samples, 1000 audible samples and a reference of 1200,
        // offsets 100 and 200 may match equally well; they leave 1100 and 1000 reference samples,
        // so 200 wins with an imbalance of 0.
        const size_t imbalance = audible > referenceLeft ? audible - referenceLeft : referenceLeft - audible;
        if (worst < bestDiff || (worst == bestDiff && imbalance < bestImbalance)) {
            bestDiff = worst;
            bestImbalance = imbalance;
            best.found = true;
            best.referenceOffset = offset;
            best.maxAbsDiff = worst;
            best.compared = overlap;
        }
    }
    if (best.found) {
        const size_t referenceLeft = reference.size() - best.referenceOffset;
        best.extraOutput = audible > referenceLeft ? audible - referenceLeft : 0;
        // The reference may itself end in silence that the output leaves out.
        size_t referenceAudibleEnd = reference.size();
        // The scan stops at the end of the compared run, so the subtraction below cannot go
        // negative. When the output outlasts the reference, that end is the reference's own end
        // and missingTail is 0; thus at most one of missingTail and extraOutput is non-zero.
        while (referenceAudibleEnd > best.referenceOffset + best.compared &&
               reference[referenceAudibleEnd - 1] == 0) {
            --referenceAudibleEnd;
        }
        best.missingTail = referenceAudibleEnd - (best.referenceOffset + best.compared);
    }
    return best;
}

ReferenceMatch ExpectPlayedFrom(const std::vector<int16_t>& output, size_t outputFrom,
                                const std::vector<int16_t>& reference, size_t minOffset, size_t maxOffset,
                                int maxDiff, const std::string& label)
{
    SCOPED_TRACE(label);
    const size_t start = FirstNonZero(output, outputFrom);
    if (start == output.size()) {
        ADD_FAILURE() << "no audible output after sample " << outputFrom;
        return {};
    }
    // The search begins at offset 0 rather than minOffset, so that output which becomes audible
    // too early is still located and then reported by the lower bound check with its actual
    // offset.
    const ReferenceMatch match = MatchInReference(output, start, reference, maxOffset);
    if (!match.found) {
        ADD_FAILURE() << "the audible output (from sample " << start
                      << ") matches the reference nowhere in its first " << maxOffset << " samples";
        return match;
    }
    std::printf("[ %s ] reference offset %zu samples; max |difference| %d over %zu samples; "
                "reference samples missing at the end %zu; output samples past the reference's end %zu\n",
                label.c_str(), match.referenceOffset, match.maxAbsDiff, match.compared, match.missingTail,
                match.extraOutput);
    EXPECT_GE(match.referenceOffset, minOffset) << "fewer source samples muted than the muted chunks consume";
    EXPECT_LE(match.referenceOffset, maxOffset);
    EXPECT_LE(match.maxAbsDiff, maxDiff);
    EXPECT_EQ(match.missingTail, 0u) << "the output stops " << match.missingTail
                                     << " samples before the end of the reference";
    EXPECT_EQ(match.extraOutput, 0u) << "the output goes on " << match.extraOutput
                                     << " samples past the end of the reference";
    return match;
}

} // namespace velqo_test
