// audio_harness.h - runs a player on SDL's disk driver and reads back the
// exact bytes the device received, and models the mixing of the first
// chunks after Play so that the tests can derive where audible output must
// begin.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk_audio.h"
// TicksToMilliseconds: what the library reports for a packet timestamp.
#include "engine/time_units.h"
#include "player_events.h"
#include "scoped_player.h"
#include "velqo_player.h"

namespace velqo_test {

// Sizes in bytes and timestamps (in stream ticks) of the packets of the first
// audio stream, as ffprobe reports them.
struct PacketInfo {
    std::vector<size_t> sizes;
    std::vector<int64_t> pts;
    double timeBase = 0.0; // seconds per tick
};
PacketInfo ProbeAudioPackets(const std::string& file);

// The mixing model for a source copied without conversion (each decoded
// frame's PCM is the packet's bytes). The device callback mixes in chunks
// that end at the end of a device buffer or of a decoded frame, whichever
// comes first; the first mutedChunks chunks after Play are silent (the
// library's default unless PlayerSetStartMute changed it).
// leadingZeroChunkBytes is a stretch of zero bytes mixed as one chunk before
// the first frame. Returns how many bytes of the frames (from the first one
// given) the muted chunks consume.
size_t MutedSourceBytes(const std::vector<size_t>& frameBytes, size_t leadingZeroChunkBytes = 0,
                        int mutedChunks = kMutedChunks);

// The fewest source bytes the muted chunks can consume when the first of
// them may be a stretch of 1..4096 zeros (left by a device call that found
// nothing yet): such a stretch also shifts every later chunk boundary.
size_t FewestMutedSourceBytes(const std::vector<size_t>& frameBytes);

struct PlayOptions {
    int volume = 128;
    // 0 makes the first device call wait for the first packet instead of
    // finding the queue held back, so the start of mixing is deterministic.
    int timeBufferingMs = 0;
    int preloadKiB = 1024;        // the library's default; 0 queues the whole source
    std::optional<int> startMute; // PlayerSetStartMute's steps, if set
    int diskDelayMs = 0;          // 23 paces the disk driver as a sound card plays
};

// One source played on one player, captured through the disk driver into a
// file of its own.
class Session {
  public:
    // Uses player, or creates one (destroyed with the session) when null.
    explicit Session(PlayOptions options = {}, PlayerHandle player = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Points the disk driver at a new capture file, applies the options and
    // opens source. Returns PlayerOpen's result.
    int Open(const std::string& source);
    std::vector<int16_t> Output() const;

    PlayerHandle player = nullptr;
    Recorder& events;

  private:
    PlayOptions m_options;
    std::unique_ptr<ScopedPlayer> m_ownPlayer; // when no player was given
    std::string m_captureFile;
};

// What one playback delivered to the device.
struct Capture {
    std::vector<int16_t> pcm; // the whole device stream, silence included
    bool reachedEnd = false;  // the end-of-stream callback arrived
    std::vector<int> states;
    std::vector<int> playTimes;
};

// Opens source, plays it to the end of the stream, closes it as soon as the
// end-of-stream callback arrives and reads the device stream back. On
// player when given, else on a player of its own. Fails the test on an open
// error or a hang. Unless seekBeforePlayMs is kNoSeek, it seeks there while
// opened, before playing, and expects PLAYER_OK.
constexpr int kNoSeek = INT_MIN;
Capture PlayToEnd(const std::string& source, const PlayOptions& options = {}, PlayerHandle player = nullptr,
                  int seekBeforePlayMs = kNoSeek);

// Checks the output of a source copied without conversion: everything
// before the first audible sample is 0, then the output equals source from
// sample mutedSourceSamples to its end exactly, then only zeros follow; and
// the muted stretch of the output is whole device buffers (the paused device)
// plus exactly the muted bytes. silenceAfter = false leaves out the check of
// what follows (another playback may). Returns the output index where source sample
// mutedSourceSamples appears (or SIZE_MAX on failure).
size_t ExpectExactAfterMute(const std::vector<int16_t>& output, const std::vector<int16_t>& source,
                            size_t mutedSourceSamples, const std::string& label, bool silenceAfter = true);

// Where the audible run of output that begins at outputStart (up to its
// last non-zero sample) lines up in reference: tries every reference offset
// (one frame at a time) in [0, searchTo], keeps those whose first samples are
// close, and picks the one with the smallest largest difference over the
// whole run. Unlike a probe-only search it is not fooled by a periodic signal
// matching a whole period away.
struct ReferenceMatch {
    bool found = false;
    size_t referenceOffset = 0;
    int maxAbsDiff = 0;     // over the compared run
    size_t compared = 0;    // samples compared: the audible run, or less where the reference ends
    size_t missingTail = 0; // audible reference samples after the end of the audible output
    size_t extraOutput = 0; // audible output samples after the end of the reference
};
ReferenceMatch MatchInReference(const std::vector<int16_t>& output, size_t outputStart,
                                const std::vector<int16_t>& reference, size_t searchTo);

// Checks a playback whose muted length is known only within bounds (a
// source that needs conversion, or a start that may mix a stretch of zeros
// or what an earlier source left in the staging buffer as its first muted
// chunk): the first audible output (at or after outputFrom) must line up with
// reference at an offset within [minOffset, maxOffset] samples, agree with it
// within maxDiff, reach the reference's end and stop there. Prints and
// returns the match.
ReferenceMatch ExpectPlayedFrom(const std::vector<int16_t>& output, size_t outputFrom,
                                const std::vector<int16_t>& reference, size_t minOffset, size_t maxOffset,
                                int maxDiff, const std::string& label);

} // namespace velqo_test
