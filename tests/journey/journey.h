// journey.h - walks of the exported calls (play, pause, seek, stop, volume,
// close and open again, waits) over one source, each checked step by step
// against a model of what velqo_player.h promises, and at the end against the
// audio the device received. A journey is made from a seed, which alone
// reproduces it; scripted journeys pin cases that a random walk finds only
// now and then. No GoogleTest here: the benchmark runs journeys too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velqo_test {
namespace journey {

// Where a source comes from. Every source is a lossless position-coding
// signal (see PositionFrame), so each audible frame tells where it came from.
enum class Origin {
    File,           // a local file
    HttpSeekable,   // the loopback server, with length and ranges
    HttpLengthless, // the loopback server: no length, no ranges, the whole file then a close
    HttpReset,      // seekable, but the transfer is reset twice on the way
};

struct SourceKind {
    const char* name;
    double seconds;
    const char* container; // "wav" or "flac"
    Origin origin;
};

// The sources journeys run over: shorter than the start mute, a few
// seconds, within the preload limit and beyond it, local and over HTTP.
const std::vector<SourceKind>& Sources();

enum class Pacing {
    Fast,        // the disk device at about 23 times real time
    RealTime,    // the disk device at about real time
    SoundServer, // the default device as SDL finds it (a sound server): real
                 // time, and nothing captured, so the audio is not checked
};

// QueueNext names the source again as the next one (PlayerQueueNext), so
// that it follows itself without a gap; TakeBackNext takes it back (null).
enum class Call {
    Open,
    Close,
    Play,
    Pause,
    Stop,
    Seek,
    SetVolume,
    Wait,
    WaitReadAll,
    QueueNext,
    TakeBackNext
};

struct Step {
    Call call;
    int value = 0; // Seek: milliseconds; SetVolume: volume; Wait: milliseconds
};

struct Plan {
    uint64_t seed = 0; // 0 for a scripted journey
    std::string label;
    SourceKind source;
    Pacing pacing = Pacing::Fast;
    std::vector<Step> steps; // the player starts closed; a final play to the end follows
};

// The journey of a seed: its source, pacing and steps. With soundServer the
// pacing is SoundServer, and the steps are those of the seed's real-time
// journey.
Plan PlanFromSeed(uint64_t seed, bool soundServer = false);

// The steps and their outcome, and every fault found, for a report.
struct Outcome {
    bool passed = false;
    std::vector<std::string> faults;
    std::string log; // the plan, each step with its result and time, and the faults
    double seconds = 0;
};

// Runs one journey on a player of its own (created and destroyed here). One
// journey at a time per process: there is one audio device.
Outcome Run(const Plan& plan);

std::string Describe(const Step& step);

// A stretch of the source heard without a break: source frames start..end
// (inclusive), at device stream positions at..to.
struct HeardRun {
    int64_t start;
    int64_t end;
    int64_t at;
    int64_t to;
};

// Adds to runs what one capture (interleaved S16 stereo, its first frame at
// device stream position base) holds of a source of sourceFrames frames. A
// run goes on only with the frame that follows its last one both in the
// source and in the device stream. Returns how many frames code no frame of
// the source; firstGarbled, when empty, receives the first of them.
int64_t AddHeardRuns(const std::vector<int16_t>& pcm, int64_t base, int64_t sourceFrames,
                     std::vector<HeardRun>& runs, std::string& firstGarbled);

} // namespace journey
} // namespace velqo_test
