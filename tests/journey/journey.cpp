#include "journey/journey.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <sys/stat.h>

#include "disk_audio.h"
#include "loopback_http_server.h"
#include "media.h"
#include "run_conditions.h"
#include "velqo_player.h"

namespace velqo_test {
namespace journey {
namespace {

using Clock = std::chrono::steady_clock;

// --- The position-coding signal ---------------------------------------------
// Frame n is left = 2 * (n mod 16384) - 16384, right = 16384 + 2 * (n div
// 16384). Both are even, so volume 64 halves them exactly, and the right
// channel tells the two volumes apart: at 128 it is at least 16384, at 64 it
// is in [8192, 16384). It is never 0, so no frame of the signal is silence.
constexpr int64_t kLowFrames = 16384;
constexpr int64_t kSilent = -1;
constexpr int64_t kGarbled = -2;

int64_t PositionOfFrame(int16_t left, int16_t right)
{
    if (left == 0 && right == 0) {
        return kSilent;
    }
    if (right >= 16384) { // volume 128
        if (left % 2 != 0 || right % 2 != 0 || left < -16384 || left > 16382) {
            return kGarbled;
        }
        return (right - 16384) / 2 * kLowFrames + (left + 16384) / 2;
    }
    if (right >= 8192 && left >= -8192 && left < 8192) { // volume 64
        return (right - 8192) * kLowFrames + (left + 8192);
    }
    return kGarbled;
}

FfmpegArgs PositionCodingInput(double seconds)
{
    std::ostringstream graph;
    graph << "aevalsrc=(2*mod(n\\," << kLowFrames << ")-16384)/32768|(16384+2*floor(n/" << kLowFrames
          << "))/32768:c=stereo:s=" << kOutputRate << ":n=1024:d=" << seconds;
    return LavfiInput(graph.str());
}

struct Media {
    std::string path;
    int64_t frames = 0;
    std::string error; // not empty: the fixture is unusable
};

// Made once per process, and checked against ffmpeg's own decoding: frame n
// of it must code n, or every later conclusion would be wrong.
const Media& MediaFor(const SourceKind& kind)
{
    static std::mutex mutex;
    static std::map<std::string, Media> made;
    std::lock_guard<std::mutex> hold(mutex);
    auto found = made.find(kind.name);
    if (found != made.end()) {
        return found->second;
    }
    Media media;
    const std::string container = kind.container;
    const FfmpegArgs encoding = container == "flac" ? FfmpegArgs{"-c:a", "flac", "-sample_fmt", "s16"}
                                                    : FfmpegArgs{"-c:a", "pcm_s16le"};
    media.path = MakeMedia(std::string("journey-") + kind.name + "." + container,
                           PositionCodingInput(kind.seconds), encoding);
    if (media.path.empty()) {
        media.error = "ffmpeg could not make the source";
    } else {
        const std::vector<int16_t> reference = FfmpegReferencePcm(media.path);
        media.frames = static_cast<int64_t>(reference.size() / 2);
        for (int64_t n = 0; n < media.frames && media.error.empty(); ++n) {
            if (PositionOfFrame(reference[2 * n], reference[2 * n + 1]) != n) {
                media.error = "the reference decoding of frame " + std::to_string(n) + " does not code it";
            }
        }
        if (media.frames == 0) {
            media.error = "ffmpeg decodes nothing of the source";
        }
    }
    return made.emplace(kind.name, media).first->second;
}

// --- What the callbacks report -----------------------------------------------
// The bench runs thousands of journeys in one process, so what a journey
// recorded must go with it; a callback that arrives after its journey (an end
// of stream may outlive the handle) carries the user value of a journey that
// is over and is dropped.
struct Event {
    enum class Kind { State, PlayTime, ReadTime, Eos, NextSource } kind;
    int value; // NextSource: the result
    std::thread::id thread;
};

class EventLog {
  public:
    static EventLog& Instance()
    {
        static auto* log = new EventLog(); // outlives every late callback
        return *log;
    }

    // A user value for the callbacks of a new journey; forgets the last one.
    void* Begin()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.clear();
        m_tokens.push_back(std::make_unique<uint64_t>(++m_journey));
        return m_tokens.back().get();
    }
    void End()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_journey;
    }
    size_t Size() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events.size();
    }
    std::vector<Event> Since(size_t from) const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::vector<Event>(
            m_events.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_events.size())), m_events.end());
    }

    static void Attach(PlayerHandle player, void* token)
    {
        PlayerSetStateCallback(player, &OnState, token);
        PlayerSetPlayTimeCallback(player, &OnPlayTime, token);
        PlayerSetReadTimeCallback(player, &OnReadTime, token);
        PlayerSetEosCallback(player, &OnEos, token);
        PlayerSetNextSourceCallback(player, &OnNextSource, token);
    }

  private:
    void Add(void* token, Event::Kind kind, int value)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (*static_cast<uint64_t*>(token) == m_journey) {
            m_events.push_back({kind, value, std::this_thread::get_id()});
        }
    }
    static void PLAYER_CALL OnState(PlayerHandle, int state, void* token)
    {
        Instance().Add(token, Event::Kind::State, state);
    }
    static void PLAYER_CALL OnPlayTime(PlayerHandle, int ms, void* token)
    {
        Instance().Add(token, Event::Kind::PlayTime, ms);
    }
    static void PLAYER_CALL OnReadTime(PlayerHandle, int ms, void* token)
    {
        Instance().Add(token, Event::Kind::ReadTime, ms);
    }
    static void PLAYER_CALL OnEos(PlayerHandle, void* token) { Instance().Add(token, Event::Kind::Eos, 0); }
    static void PLAYER_CALL OnNextSource(PlayerHandle, int result, int, void* token)
    {
        Instance().Add(token, Event::Kind::NextSource, result);
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<std::unique_ptr<uint64_t>> m_tokens;
    uint64_t m_journey = 0;
};

// A call that never returns would hang the run until CTest's time-out with
// nothing said; this prints the journey and the call, then aborts.
class Watchdog {
  public:
    explicit Watchdog(std::string header) : m_header(std::move(header)), m_thread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void Begin(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_what = what;
        m_deadline = Clock::now() + std::chrono::seconds(60);
        m_inCall = true;
    }
    void End()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_inCall = false;
    }

  private:
    void Watch()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        while (!m_stop) {
            m_changed.wait_for(hold, std::chrono::milliseconds(100));
            if (m_inCall && Clock::now() > m_deadline) {
                std::fprintf(stderr, "\nHANG: %s has not returned within 60 s\n%s\n", m_what.c_str(),
                             m_header.c_str());
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    std::string m_header;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_inCall = false;
    std::string m_what;
    Clock::time_point m_deadline;
    std::thread m_thread;
};

const char* StateName(int state)
{
    static const char* const names[] = {"CLOSED", "OPENED", "PLAYING", "PAUSED", "STOPPED"};
    return state >= 0 && state <= 4 ? names[state] : "?";
}

const char* ResultName(int result)
{
    switch (result) {
    case PLAYER_OK:
        return "OK";
    case PLAYER_ERR_STATE:
        return "ERR_STATE";
    case PLAYER_ERR_HANDLE:
        return "ERR_HANDLE";
    case PLAYER_ERR_MEDIA:
        return "ERR_MEDIA";
    default:
        return "?";
    }
}

// Frames a seek may land before its target (the frame at or before it) or
// after it; a FLAC frame holds 4608.
constexpr int64_t kSeekSlackFrames = 8192;
// Play time may pass the length by up to a packet and rounding.
constexpr int kPlayTimeToleranceMs = 100;
// Sanitized builds run every thread several times slower.
constexpr double kSlowdown = kSanitized ? 3.0 : 1.0;
constexpr int kNetworkTimeoutSeconds = 5;
// The header's open time-out of a new player, and its "fraction of a second".
constexpr int kDefaultOpenTimeoutSeconds = 20;
constexpr double kPromptSeconds = 0.2;
constexpr double kServerStartSeconds = 2.0;

// --- The model ------------------------------------------------------------------
// An epoch is a stretch of playback from one place in the source: it begins
// with the open, each seek, stop and end of stream. The frames heard in one
// epoch rise, with gaps only where a muted start (after Play or Seek) or
// volume 0 swallowed frames.
struct Epoch {
    enum class Kind {
        Exact,   // from start (within a seek's landing)
        Forward, // from where the source stands (a refused seek): after what was heard
        Any,     // anywhere (a rewind that may fail, on a source that cannot seek)
    } kind;
    int64_t start = 0;
    int mutes = 1;       // Play and Seek calls in it: each may swallow a muted start
    bool silent = false; // volume 0 at some time in it
    size_t step = 0;     // the step that began it
    // Where the device stream stood (see Journey::StreamPosition) when the
    // step that began it started and when it had ended: its audio comes
    // after the first, that of the epoch before it ends by the second.
    int64_t bornFrom = 0;
    int64_t bornUntil = 0;
};

struct Model {
    int state = PLAYER_STATE_CLOSED;
    int volume = 64;
    int pendingEos = 0; // ends reported by STOPPED whose end-of-stream call is still to come
    int ends = 0;
    // The source is queued as its own next source: at its end it follows
    // itself from frame 0, unmuted, with no end. A take-back in the moment
    // the device crosses the seam comes too late: that seam may still be
    // reported once (lateSeam).
    bool nextQueued = false;
    bool lateSeam = false;
    std::vector<Epoch> epochs;
};

// Device stream positions: the capture's index (one capture per open) in
// the high bits, the frame in it in the low ones.
constexpr int kCaptureShift = 40;
// How far a position taken around a call may be off from what the device
// mixed before or after it: the capture file's stdio buffer, and a device
// call that was mixing while the call ran.
constexpr int64_t kStreamLagFrames = 4 * 1024;

class Journey {
  public:
    explicit Journey(const Plan& plan) : m_plan(plan), m_media(MediaFor(plan.source)) {}

    Outcome Go();

  private:
    bool Network() const { return m_plan.source.origin != Origin::File; }
    bool Seekable() const { return m_plan.source.origin != Origin::HttpLengthless; }
    int LengthMs() const { return static_cast<int>(m_media.frames * 1000 / kOutputRate); }
    void Fault(const std::string& what);
    void Do(const Step& step, const char* label = nullptr);
    double BoundSeconds(Call call) const;
    // A fault when a call took longer than bound seconds, naming the step
    // and the journey's seed.
    void CheckBound(double took, double bound);
    void Settle(const Step& step, int result, size_t first, int polledState, int timeResult, int polledTime);
    std::vector<Event> ReportsSince(size_t first, int polledState) const;
    void CheckHeardTime(const Step& step, int polledState);
    bool ApplyCall(Model& model, const Step& step, int result, const std::vector<int>& states,
                   std::string& why) const;
    bool ApplyAsync(Model& model, const Event& event, std::string& why) const;
    void NewEpoch(Model& model, Epoch::Kind kind, int64_t start) const;
    int64_t StreamPosition() const;
    void WaitForEnd(int endsBefore, double limitSeconds);
    void CheckHeard();
    bool Place(size_t j, size_t e, size_t i, std::set<std::tuple<size_t, size_t, size_t>>& failed,
               size_t& deepest) const;
    bool Fits(size_t e, size_t first, size_t last) const;

    const Plan m_plan;
    const Media& m_media;
    std::unique_ptr<LoopbackHttpServer> m_server;
    std::string m_url;
    PlayerHandle m_player = nullptr;
    std::thread::id m_runner = std::this_thread::get_id();
    std::unique_ptr<Watchdog> m_watchdog;
    Model m_model;
    std::vector<std::string> m_captures;
    std::vector<HeardRun> m_runs;
    size_t m_stepIndex = 0;
    size_t m_nextEvent = 0; // the reports before it have been matched to a step
    std::string m_stepName;
    std::ostringstream m_log;
    std::vector<std::string> m_faults;
    std::set<std::string> m_faultsSeen;
    bool m_quiet = false; // the short waits for the end are not logged one by one
    int m_lastPolledTime = 0;
    int64_t m_previousWindowFrom = 0; // when the step before began
    int64_t m_windowFrom = 0;         // StreamPosition when the step began
    int64_t m_windowUntil = 0;        // and once it had ended
    bool m_pollMayGoBack = false;
    int m_polledAtRewind = 0; // the polled play time as the last rewind was made
    int m_lastPlayTime = INT_MIN;
    bool m_playTimeMayGoBack = false;
    bool m_quietAfterStop = false;
    int m_maxReadMs = -1;
    int m_finalVolume = -1;
    int64_t m_finalRemainingFrames = 0;
};

void Journey::Fault(const std::string& what)
{
    // A fault that goes on (a stream that never ends) is told once.
    if (!m_faultsSeen.insert(what).second) {
        return;
    }
    std::string text = "step " + std::to_string(m_stepIndex) + " (" + m_stepName + "): " + what;
    m_log << "    FAULT " << text << "\n";
    m_faults.push_back(text);
}

void Journey::NewEpoch(Model& model, Epoch::Kind kind, int64_t start) const
{
    Epoch epoch{kind, start, 1, model.volume == 0, m_stepIndex, m_windowFrom, m_windowUntil};
    model.epochs.push_back(epoch);
}

int64_t Journey::StreamPosition() const
{
    if (m_captures.empty()) {
        return 0;
    }
    struct stat info {};
    const int64_t frames = stat(m_captures.back().c_str(), &info) == 0 ? info.st_size / 4 : 0;
    return (static_cast<int64_t>(m_captures.size() - 1) << kCaptureShift) + frames;
}

double Journey::BoundSeconds(Call call) const
{
    // Open, Play and Seek may wait for the source, as long as the open
    // time-out (the library's default for a local file); the other calls
    // return within a fraction of a second, at every moment of playback.
    const bool mayWaitForSource = call == Call::Open || call == Call::Play || call == Call::Seek;
    const int timeOutSeconds = Network() ? kNetworkTimeoutSeconds : kDefaultOpenTimeoutSeconds;
    const double bound = mayWaitForSource ? timeOutSeconds + kPromptSeconds : kPromptSeconds;
    return bound * kSlowdown;
}

void Journey::CheckBound(double took, double bound)
{
    if (took > bound) {
        Fault("took " + std::to_string(took) + " s, over its bound of " + std::to_string(bound) + " s (" +
              m_plan.label + ")");
    }
}

// What a call does from the model's state: its results, its state reports,
// and where it leaves the epochs.
bool Journey::ApplyCall(Model& model, const Step& step, int result, const std::vector<int>& states,
                        std::string& why) const
{
    const int from = model.state;
    std::vector<int> expected;
    std::vector<int> results{PLAYER_OK};
    int after = from;
    const bool closed = from == PLAYER_STATE_CLOSED;
    switch (step.call) {
    case Call::Open:
        if (closed) {
            expected = {PLAYER_STATE_OPENED};
            after = PLAYER_STATE_OPENED;
        } else {
            results = {PLAYER_ERR_STATE};
        }
        break;
    case Call::Close:
        if (from == PLAYER_STATE_PLAYING || from == PLAYER_STATE_PAUSED) {
            expected = {PLAYER_STATE_STOPPED, PLAYER_STATE_CLOSED};
        } else if (!closed) {
            expected = {PLAYER_STATE_CLOSED};
        }
        after = PLAYER_STATE_CLOSED;
        break;
    case Call::Play:
    case Call::Pause: {
        const int target = step.call == Call::Play ? PLAYER_STATE_PLAYING : PLAYER_STATE_PAUSED;
        if (closed) {
            results = {PLAYER_ERR_STATE};
        } else if (from != target) {
            expected = {target};
            after = target;
        }
        break;
    }
    case Call::Stop:
        if (closed) {
            results = {PLAYER_ERR_STATE};
        } else {
            // A rewind may be put off (ERR_MEDIA), the player is stopped all the same.
            results = {PLAYER_OK, PLAYER_ERR_MEDIA};
            if (from != PLAYER_STATE_STOPPED) {
                expected = {PLAYER_STATE_STOPPED};
            }
            after = PLAYER_STATE_STOPPED;
        }
        break;
    case Call::Seek: {
        const bool inside = step.value < LengthMs();
        if (closed) {
            results = {PLAYER_ERR_STATE};
        } else if (!inside || !Seekable()) {
            results = {PLAYER_OK, PLAYER_ERR_MEDIA};
        }
        break;
    }
    case Call::QueueNext:
        // ERR_STATE too: the end is being played out already.
        results = closed ? std::vector<int>{PLAYER_ERR_STATE} : std::vector<int>{PLAYER_OK, PLAYER_ERR_STATE};
        break;
    case Call::TakeBackNext:
        if (closed) {
            results = {PLAYER_ERR_STATE};
        }
        break;
    case Call::SetVolume:
    case Call::Wait:
    case Call::WaitReadAll:
        break;
    }
    const bool isCall = step.call != Call::Wait && step.call != Call::WaitReadAll;
    if (isCall && std::find(results.begin(), results.end(), result) == results.end()) {
        why = std::string("answered ") + ResultName(result) + " in " + StateName(from);
        return false;
    }
    if (states != expected) {
        std::ostringstream text;
        text << "reported states [";
        for (int s : states) {
            text << " " << StateName(s);
        }
        text << " ] from " << StateName(from) << ", expected [";
        for (int s : expected) {
            text << " " << StateName(s);
        }
        text << " ]";
        why = text.str();
        return false;
    }
    model.state = after;
    const bool takesBack = step.call == Call::TakeBackNext || step.call == Call::Seek ||
                           step.call == Call::Stop || step.call == Call::Close;
    if (!closed && takesBack) {
        // Stop and Close quiet the device's reports first: a seam it was
        // crossing is never told.
        model.lateSeam = model.nextQueued && (step.call == Call::TakeBackNext || step.call == Call::Seek);
        model.nextQueued = false;
    }
    if (step.call == Call::QueueNext && result == PLAYER_OK) {
        model.nextQueued = true;
    }
    if (result != PLAYER_OK && step.call != Call::Stop && step.call != Call::Seek) {
        return true;
    }
    const int64_t frames = m_media.frames;
    switch (step.call) {
    case Call::Open:
        NewEpoch(model, Epoch::Kind::Exact, 0);
        break;
    case Call::Play:
        if (!model.epochs.empty()) {
            model.epochs.back().mutes++;
        }
        break;
    case Call::Seek:
        if (result == PLAYER_OK) {
            NewEpoch(model, Epoch::Kind::Exact,
                     std::min<int64_t>(static_cast<int64_t>(step.value) * kOutputRate / 1000, frames));
        } else if (Seekable()) {
            // The buffered audio is dropped, and reading goes on wherever
            // the source stands.
            NewEpoch(model, Epoch::Kind::Forward, 0);
        } // a stream without ranges refuses a seek off its start, and nothing changes
        break;
    case Call::Stop:
        NewEpoch(model, result == PLAYER_OK && Seekable() ? Epoch::Kind::Exact : Epoch::Kind::Any, 0);
        break;
    case Call::SetVolume:
        model.volume = std::clamp(step.value, 0, 128);
        if (model.volume == 0 && !model.epochs.empty()) {
            model.epochs.back().silent = true;
        }
        break;
    default:
        break;
    }
    return true;
}

// A report that no call of this thread made: the end of the stream (STOPPED
// from the device thread, then the end-of-stream call).
bool Journey::ApplyAsync(Model& model, const Event& event, std::string& why) const
{
    if (event.kind == Event::Kind::NextSource) {
        if (event.value != PLAYER_OK) {
            why = "the next source, the source itself, could not be opened";
            return false;
        }
        if (model.nextQueued && model.state == PLAYER_STATE_PLAYING) {
            // From the first frame: the seam mutes nothing, but a start mute
            // of the Play or Seek before it may still be running. Its audio
            // may have begun as the step before this one ran (a report
            // between two steps is the next one's).
            model.nextQueued = false;
            NewEpoch(model, Epoch::Kind::Exact, 0);
            model.epochs.back().bornFrom = m_previousWindowFrom;
            return true;
        }
        if (model.lateSeam) {
            model.lateSeam = false; // the take-back's own epoch plays the same frames
            return true;
        }
        why = "a next source heard with none queued";
        return false;
    }
    if (event.kind == Event::Kind::Eos) {
        if (model.pendingEos == 0) {
            why = "an end of stream with no end reported by STOPPED before it (a second one, or a stray one)";
            return false;
        }
        --model.pendingEos;
        return true;
    }
    // The end comes from PLAYING, or from PAUSED when the last samples had
    // been decoded before the pause and the device drains them meanwhile.
    if (event.value != PLAYER_STATE_STOPPED ||
        (model.state != PLAYER_STATE_PLAYING && model.state != PLAYER_STATE_PAUSED)) {
        why = std::string("state ") + StateName(event.value) + " reported by another thread while " +
              StateName(model.state);
        return false;
    }
    model.state = PLAYER_STATE_STOPPED;
    ++model.pendingEos;
    ++model.ends;
    NewEpoch(model, Seekable() ? Epoch::Kind::Exact : Epoch::Kind::Any, 0);
    return true;
}

void Journey::Do(const Step& step, const char* label)
{
    m_stepName = label != nullptr ? label : Describe(step);
    // From the first report no earlier step has taken: one that arrives
    // between two steps (an end of stream, say) belongs to the next.
    const size_t first = m_nextEvent;
    m_previousWindowFrom = m_windowFrom;
    m_windowFrom =
        step.call == Call::Open ? static_cast<int64_t>(m_captures.size()) << kCaptureShift : StreamPosition();
    const auto started = Clock::now();
    int result = PLAYER_OK;
    m_watchdog->Begin("step " + std::to_string(m_stepIndex) + " " + m_stepName);
    switch (step.call) {
    case Call::Open: {
        const bool captured = m_plan.pacing != Pacing::SoundServer;
        const std::string capture = captured ? NewCaptureFile() : "";
        if (captured) {
            UseDiskAudio(capture, m_plan.pacing == Pacing::Fast ? 1 : 23);
        }
        result = Network() ? PlayerOpenWithTimeout(m_player, m_url.c_str(), kNetworkTimeoutSeconds)
                           : PlayerOpen(m_player, m_url.c_str());
        if (result == PLAYER_OK && captured) {
            m_captures.push_back(capture);
        }
        break;
    }
    case Call::Close:
        result = PlayerClose(m_player);
        break;
    case Call::Play:
        result = PlayerPlay(m_player);
        break;
    case Call::Pause:
        result = PlayerPause(m_player);
        break;
    case Call::Stop:
        result = PlayerStop(m_player);
        break;
    case Call::Seek:
        result = PlayerSeek(m_player, step.value);
        break;
    case Call::SetVolume:
        result = PlayerSetVolume(m_player, step.value);
        break;
    case Call::QueueNext:
        result = PlayerQueueNext(m_player, m_url.c_str());
        break;
    case Call::TakeBackNext:
        result = PlayerQueueNext(m_player, nullptr);
        break;
    case Call::Wait:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.value));
        break;
    case Call::WaitReadAll: {
        // Until the reader has read the whole source (as its reports say),
        // however long that takes on this machine, or the player stops.
        size_t scanned = first;
        const auto limit = started + std::chrono::milliseconds(static_cast<int>(8000 * kSlowdown));
        while (Clock::now() < limit && m_maxReadMs < LengthMs() - 100) {
            for (const Event& event : EventLog::Instance().Since(scanned)) {
                ++scanned;
                if (event.kind == Event::Kind::ReadTime) {
                    m_maxReadMs = std::max(m_maxReadMs, event.value);
                }
            }
            int state = -1;
            PlayerGetState(m_player, &state);
            if (state != PLAYER_STATE_PLAYING) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        break;
    }
    }
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    m_watchdog->End();
    if (step.call != Call::Wait && step.call != Call::WaitReadAll) {
        CheckBound(took, BoundSeconds(step.call));
    }
    int polledState = -1;
    PlayerGetState(m_player, &polledState);
    int polledTime = INT_MIN;
    const int timeResult = PlayerGetPlayTime(m_player, &polledTime);
    if (!m_quiet) {
        m_log << "  " << m_stepIndex << " " << m_stepName << " -> " << ResultName(result) << " in " << took
              << " s; state " << StateName(polledState) << ", play time "
              << (timeResult == PLAYER_OK ? std::to_string(polledTime) : ResultName(timeResult)) << "\n";
    }
    m_windowUntil = StreamPosition();
    Settle(step, result, first, polledState, timeResult, polledTime);
}

// What PlayerGetHeardTime says after a step: refused when closed, else a
// position in the source, and 0 right after a stop.
void Journey::CheckHeardTime(const Step& step, int polledState)
{
    int heard = INT_MIN;
    const int heardResult = PlayerGetHeardTime(m_player, &heard);
    if (polledState == PLAYER_STATE_CLOSED) {
        if (heardResult != PLAYER_ERR_STATE) {
            Fault(std::string("PlayerGetHeardTime when closed answered ") + ResultName(heardResult));
        }
    } else if (heardResult != PLAYER_OK) {
        Fault(std::string("PlayerGetHeardTime answered ") + ResultName(heardResult));
    } else if (heard < 0 || heard > LengthMs() + kPlayTimeToleranceMs) {
        Fault("heard time " + std::to_string(heard) + " ms outside [0, " + std::to_string(LengthMs()) + "]");
    } else if (step.call == Call::Stop && polledState == PLAYER_STATE_STOPPED && heard != 0) {
        Fault("heard time " + std::to_string(heard) + " ms after Stop, not 0");
    }
}

// Matches the reports of one step with the model: those this thread's call
// made (in the call), and those of the end of the stream, which may come
// before the call, during it or after it.
// The reports since first. The player stores a state before its callback
// reports it, so a poll may see the end's STOPPED a moment before the device
// thread has reported it: that report is waited for, instead of the poll
// being taken for a state no report gave.
std::vector<Event> Journey::ReportsSince(size_t first, int polledState) const
{
    const auto limit = Clock::now() + std::chrono::milliseconds(static_cast<int>(2000 * kSlowdown));
    for (;;) {
        std::vector<Event> events = EventLog::Instance().Since(first);
        int latest = m_model.state;
        for (const Event& event : events) {
            if (event.kind == Event::Kind::State) {
                latest = event.value;
            }
        }
        if (polledState != PLAYER_STATE_STOPPED || latest == PLAYER_STATE_STOPPED || Clock::now() >= limit) {
            return events;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Journey::Settle(const Step& step, int result, size_t first, int polledState, int timeResult,
                     int polledTime)
{
    const std::vector<Event> events = ReportsSince(first, polledState);
    m_nextEvent = first + events.size();
    std::vector<size_t> async;
    std::vector<size_t> own;
    std::vector<int> ownStates;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == Event::Kind::State && events[i].thread == m_runner) {
            own.push_back(i);
            ownStates.push_back(events[i].value);
        } else if (events[i].kind == Event::Kind::State || events[i].kind == Event::Kind::Eos ||
                   events[i].kind == Event::Kind::NextSource) {
            if (events[i].thread == m_runner) {
                Fault("the end of stream was reported on the calling thread");
            }
            async.push_back(i);
        }
    }
    bool matched = false;
    std::string why;
    std::vector<int> statesAfterCall;
    for (size_t k = 0; k <= async.size() && !matched; ++k) {
        if (!own.empty() &&
            ((k > 0 && async[k - 1] > own.front()) || (k < async.size() && async[k] < own.back()))) {
            continue;
        }
        Model model = m_model;
        bool ok = true;
        for (size_t a = 0; a < k && ok; ++a) {
            ok = ApplyAsync(model, events[async[a]], why);
        }
        ok = ok && ApplyCall(model, step, result, ownStates, why);
        std::vector<int> reachable{model.state};
        for (size_t a = k; a < async.size() && ok; ++a) {
            ok = ApplyAsync(model, events[async[a]], why);
            reachable.push_back(model.state);
        }
        if (ok) {
            matched = true;
            m_model = model;
            statesAfterCall = reachable;
        }
    }
    if (!matched) {
        Fault("the reports do not fit the model (" + why + "); model state was " + StateName(m_model.state));
        // Go on from what the player says, to find what else is wrong.
        if (polledState >= 0 && polledState != m_model.state) {
            m_model.state = polledState;
            NewEpoch(m_model, Epoch::Kind::Any, 0);
        }
        statesAfterCall = {m_model.state};
    }

    // Play-time reports: within the source, and back only after a rewind.
    const bool callRewinds =
        result == PLAYER_OK ? (step.call == Call::Seek || step.call == Call::Stop || step.call == Call::Open)
                            : (step.call == Call::Seek || step.call == Call::Stop);
    bool rewoundNow = callRewinds;
    if (callRewinds) {
        m_playTimeMayGoBack = true;
        m_maxReadMs = -1;
    }
    if (step.call == Call::Play || (step.call == Call::Open && result == PLAYER_OK)) {
        m_quietAfterStop = false;
    }
    for (size_t i = 0; i < events.size(); ++i) {
        const Event& event = events[i];
        const bool seam = event.kind == Event::Kind::NextSource;
        if (seam || (event.kind == Event::Kind::State && event.thread != m_runner &&
                     event.value == PLAYER_STATE_STOPPED)) {
            m_playTimeMayGoBack = true;
            m_maxReadMs = -1;
            rewoundNow = true;
        }
        if (event.kind == Event::Kind::ReadTime) {
            m_maxReadMs = std::max(m_maxReadMs, event.value);
        }
        if (event.kind != Event::Kind::PlayTime) {
            continue;
        }
        if (m_quietAfterStop) {
            Fault("a play-time report (" + std::to_string(event.value) + " ms) after Stop or Close returned");
            m_quietAfterStop = false;
        }
        if (event.value < 0 || event.value > LengthMs() + kPlayTimeToleranceMs) {
            Fault("play-time report " + std::to_string(event.value) + " ms outside [0, " +
                  std::to_string(LengthMs()) + "]");
        }
        if (m_lastPlayTime != INT_MIN && event.value < m_lastPlayTime) {
            if (!m_playTimeMayGoBack) {
                Fault("play-time report went back from " + std::to_string(m_lastPlayTime) + " to " +
                      std::to_string(event.value) + " ms with no seek, stop or end");
            }
            m_playTimeMayGoBack = false;
        }
        // Reports that do not go back leave a rewind still to come: after a
        // seek the decoder first plays out the packet it holds, and what is
        // staged, at the old position.
        m_lastPlayTime = event.value;
    }

    // What the getters say after the call.
    bool wentBack = false;
    if (std::find(statesAfterCall.begin(), statesAfterCall.end(), polledState) == statesAfterCall.end()) {
        Fault(std::string("PlayerGetState says ") + StateName(polledState) + ", the model " +
              StateName(m_model.state));
    }
    if (polledState == PLAYER_STATE_CLOSED) {
        if (timeResult != PLAYER_ERR_STATE) {
            Fault(std::string("PlayerGetPlayTime when closed answered ") + ResultName(timeResult));
        }
        m_lastPolledTime = 0;
    } else if (timeResult != PLAYER_OK) {
        Fault(std::string("PlayerGetPlayTime answered ") + ResultName(timeResult));
    } else {
        if (polledTime < 0 || polledTime > LengthMs() + kPlayTimeToleranceMs) {
            Fault("play time " + std::to_string(polledTime) + " ms outside [0, " +
                  std::to_string(LengthMs()) + "]");
        }
        if (step.call == Call::Stop && polledState == PLAYER_STATE_STOPPED && polledTime != 0) {
            Fault("play time " + std::to_string(polledTime) + " ms after Stop, not 0");
        }
        if (polledTime < m_lastPolledTime) {
            if (!rewoundNow && !m_pollMayGoBack) {
                Fault("play time went back from " + std::to_string(m_lastPolledTime) + " to " +
                      std::to_string(polledTime) + " ms with no seek, stop or end");
            }
            wentBack = true;
        }
        m_lastPolledTime = polledTime;
    }
    CheckHeardTime(step, polledState);
    // A rewind shows in the polled time once, maybe a few steps later.
    m_pollMayGoBack = !wentBack && (m_pollMayGoBack || rewoundNow);
    if (rewoundNow) {
        m_polledAtRewind = m_lastPolledTime;
    }
    if ((step.call == Call::Stop || step.call == Call::Close) && polledState != PLAYER_STATE_PLAYING) {
        m_quietAfterStop = true;
    }
    int volume = -1;
    if (PlayerGetVolume(m_player, &volume) != PLAYER_OK || volume != m_model.volume) {
        Fault("PlayerGetVolume says " + std::to_string(volume) + ", the model " +
              std::to_string(m_model.volume));
    }
    if (step.call == Call::Open && result == PLAYER_OK && Seekable()) {
        int total = -1;
        if (PlayerGetTotalTime(m_player, &total) != PLAYER_OK || total != LengthMs()) {
            Fault("PlayerGetTotalTime says " + std::to_string(total) + " ms, the source lasts " +
                  std::to_string(LengthMs()));
        }
    }
}

void Journey::WaitForEnd(int endsBefore, double limitSeconds)
{
    const auto started = Clock::now();
    const Step wait{Call::Wait, 20};
    m_quiet = true;
    while (m_model.ends == endsBefore &&
           std::chrono::duration<double>(Clock::now() - started).count() < limitSeconds) {
        Do(wait, "waiting for the end of the final play");
    }
    m_quiet = false;
    m_log << "  " << m_stepIndex << " waited "
          << std::chrono::duration<double>(Clock::now() - started).count() << " s for the end; state "
          << StateName(m_model.state) << ", play time " << m_lastPolledTime << "\n";
    if (m_model.ends == endsBefore) {
        Fault("no end of stream within " + std::to_string(limitSeconds) + " s of the final play (state " +
              StateName(m_model.state) + ", play time " + std::to_string(m_lastPolledTime) + " ms)");
    }
}

Outcome Journey::Go()
{
    const auto started = Clock::now();
    Outcome outcome;
    std::ostringstream header;
    header << "journey " << m_plan.label << " (VELQO_JOURNEY_SEED=" << m_plan.seed << "): source "
           << m_plan.source.name << ", "
           << (m_plan.pacing == Pacing::Fast       ? "fast"
               : m_plan.pacing == Pacing::RealTime ? "real-time"
                                                   : "sound server")
           << " device; steps:";
    for (const Step& step : m_plan.steps) {
        header << " " << Describe(step) << ";";
    }
    m_log << header.str() << "\n";
    if (!m_media.error.empty()) {
        Fault(std::string("fixture ") + m_plan.source.name + ": " + m_media.error);
        outcome.faults = m_faults;
        outcome.log = m_log.str();
        return outcome;
    }
    m_url = m_media.path;
    if (Network()) {
        HttpServerMode mode = HttpServerMode::ServeFile(m_media.path);
        if (m_plan.source.origin == Origin::HttpLengthless) {
            mode.lengthless = true;
        } else if (m_plan.source.origin == Origin::HttpReset) {
            // Broken twice: the first response, then the ranged one that
            // resumes from where it broke, right after its headers.
            mode = HttpServerMode::ResetAfterBytes(m_media.path, 400000);
            mode.faultCount = 2;
        }
        m_server = std::make_unique<LoopbackHttpServer>(mode);
        m_url = m_server->Url(std::string("/source.") + m_plan.source.container);
    }
    m_watchdog = std::make_unique<Watchdog>(header.str());
    void* token = EventLog::Instance().Begin();
    PlayerCreateHandle(&m_player);
    EventLog::Attach(m_player, token);

    for (const Step& step : m_plan.steps) {
        ++m_stepIndex;
        Do(step);
    }

    // The end: open if closed, play from where it stands, and the stream
    // must end once, within what is left of it (the device is paced or
    // faster) and a margin.
    ++m_stepIndex;
    if (m_model.state == PLAYER_STATE_CLOSED) {
        Do({Call::Open, 0});
    }
    if (m_model.nextQueued) {
        Do({Call::TakeBackNext, 0}); // the final play ends where the source does
    }
    if (m_model.state != PLAYER_STATE_CLOSED) {
        const int endsBefore = m_model.ends;
        // The play time is that of the last frame decoded, so after a seek
        // that nothing has played from yet, the seek's target tells more.
        int standsAtMs = m_lastPolledTime;
        if (!m_model.epochs.empty() && m_model.epochs.back().kind == Epoch::Kind::Exact) {
            // A rewind that has not shown in the play time yet leaves the
            // time where it was; the target is where playback stands.
            const int startMs = static_cast<int>(m_model.epochs.back().start * 1000 / kOutputRate);
            const bool stale = m_pollMayGoBack && m_lastPolledTime == m_polledAtRewind;
            standsAtMs = stale ? startMs : std::max(standsAtMs, startMs);
        }
        const int remainingMs = std::max(0, LengthMs() - standsAtMs);
        m_finalRemainingFrames = static_cast<int64_t>(remainingMs) * kOutputRate / 1000;
        m_finalVolume = m_model.volume;
        if (m_model.state != PLAYER_STATE_PLAYING) {
            Do({Call::Play, 0});
        }
        // A sound server may hold up to two seconds at a stream's start
        // before it asks for more (a null sink takes in its first block).
        const double serverStart = m_plan.pacing == Pacing::SoundServer ? kServerStartSeconds : 0.0;
        WaitForEnd(endsBefore, remainingMs / 1000.0 + serverStart + 2.0 * kSlowdown);
        // Time for a second end of stream, which must not come.
        Do({Call::Wait, static_cast<int>(300 * kSlowdown)}, "waiting for a second end, which must not come");
    }
    Do({Call::Close, 0});
    m_quiet = true;
    for (int i = 0; i < 100 && m_model.pendingEos > 0; ++i) {
        Do({Call::Wait, 20}, "waiting for the end-of-stream call after the close");
    }
    m_quiet = false;
    if (m_model.pendingEos > 0) {
        Fault("the end reported by STOPPED had no end-of-stream call");
    }
    m_watchdog->Begin("PlayerDestroyHandle");
    m_stepName = "PlayerDestroyHandle";
    const auto destroyStarted = Clock::now();
    PlayerDestroyHandle(m_player);
    CheckBound(std::chrono::duration<double>(Clock::now() - destroyStarted).count(),
               kPromptSeconds * kSlowdown);
    m_watchdog->End();
    EventLog::Instance().End();
    m_watchdog.reset();
    m_server.reset();

    if (m_plan.pacing != Pacing::SoundServer) {
        CheckHeard();
    }
    for (const std::string& capture : m_captures) {
        std::remove(capture.c_str());
    }
    outcome.passed = m_faults.empty();
    outcome.faults = m_faults;
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    outcome.log = m_log.str();
    return outcome;
}

// --- What was heard ------------------------------------------------------------

// Whether runs first..last (in order) can all come from epoch e.
bool Journey::Fits(size_t e, size_t first, size_t last) const
{
    const Epoch& epoch = m_model.epochs[e];
    const HeardRun& head = m_runs[first];
    if (head.at < epoch.bornFrom - kStreamLagFrames) {
        return false; // heard before the epoch began
    }
    if (e + 1 < m_model.epochs.size() &&
        m_runs[last].to > m_model.epochs[e + 1].bornUntil + kStreamLagFrames) {
        return false; // heard after the next one had begun
    }
    int64_t swallowed = 0;
    if (epoch.kind == Epoch::Kind::Exact) {
        if (head.start < epoch.start - kSeekSlackFrames) {
            return false;
        }
        swallowed = std::max<int64_t>(0, head.start - epoch.start);
    } else if (epoch.kind == Epoch::Kind::Forward && first > 0 && head.start <= m_runs[first - 1].end) {
        return false;
    }
    for (size_t r = first + 1; r <= last; ++r) {
        if (m_runs[r].start <= m_runs[r - 1].end) {
            return false;
        }
        swallowed += m_runs[r].start - m_runs[r - 1].end - 1;
    }
    const int64_t budget = epoch.mutes * static_cast<int64_t>(kMaxMutedFrames) + kSeekSlackFrames;
    return epoch.silent || swallowed <= budget;
}

// Whether runs j.. can be placed in epochs in order, given that run j - 1
// is in epoch e, whose first run is i.
bool Journey::Place(size_t j, size_t e, size_t i, std::set<std::tuple<size_t, size_t, size_t>>& failed,
                    size_t& deepest) const
{
    deepest = std::max(deepest, j);
    if (j == m_runs.size()) {
        return true;
    }
    if (failed.count({j, e, i}) != 0) {
        return false;
    }
    if (j > 0 && Fits(e, i, j) && Place(j + 1, e, i, failed, deepest)) {
        return true;
    }
    for (size_t next = j == 0 ? 0 : e + 1; next < m_model.epochs.size(); ++next) {
        if (Fits(next, j, j) && Place(j + 1, next, j, failed, deepest)) {
            return true;
        }
    }
    failed.insert({j, e, i});
    return false;
}

// A device stream position as capture:frame.
std::string Where(int64_t position)
{
    return std::to_string(position >> kCaptureShift) + ":" +
           std::to_string(position & ((int64_t{1} << kCaptureShift) - 1));
}

} // namespace

int64_t AddHeardRuns(const std::vector<int16_t>& pcm, int64_t base, int64_t sourceFrames,
                     std::vector<HeardRun>& runs, std::string& firstGarbled)
{
    int64_t garbled = 0;
    for (size_t f = 0; f + 1 < pcm.size(); f += 2) {
        const int64_t position = PositionOfFrame(pcm[f], pcm[f + 1]);
        if (position == kSilent) {
            continue;
        }
        if (position == kGarbled || position >= sourceFrames) {
            ++garbled;
            if (firstGarbled.empty()) {
                firstGarbled = std::to_string(pcm[f]) + "/" + std::to_string(pcm[f + 1]);
            }
            continue;
        }
        const int64_t at = base + static_cast<int64_t>(f / 2);
        // Silence between two frames that follow each other in the source
        // parts them: the end of one play and a later play that starts where
        // it ended are two runs, which may lie in two epochs.
        if (!runs.empty() && position == runs.back().end + 1 && at == runs.back().to + 1) {
            runs.back().end = position;
            runs.back().to = at;
        } else {
            runs.push_back({position, position, at, at});
        }
    }
    return garbled;
}

namespace {

void Journey::CheckHeard()
{
    m_stepName = "the audio heard";
    int64_t garbled = 0;
    std::string firstGarbled;
    for (size_t c = 0; c < m_captures.size(); ++c) {
        const int64_t base = static_cast<int64_t>(c) << kCaptureShift;
        garbled += AddHeardRuns(ReadPcmS16(m_captures[c]), base, m_media.frames, m_runs, firstGarbled);
    }
    if (garbled > 0) {
        Fault(std::to_string(garbled) +
              " frames heard are no frame of the source at volume 128 or 64 (first: " + firstGarbled + ")");
    }
    std::set<std::tuple<size_t, size_t, size_t>> failed;
    size_t deepest = 0;
    if (!Place(0, 0, 0, failed, deepest)) {
        std::ostringstream text;
        text << "the frames heard are not pieces of the source in an order the calls allow; heard (frames):";
        const size_t from = deepest > 6 ? deepest - 6 : 0;
        for (size_t r = from; r < std::min(m_runs.size(), deepest + 4); ++r) {
            text << (r == deepest ? " >>" : " ") << "[" << m_runs[r].start << ".." << m_runs[r].end << "]@"
                 << Where(m_runs[r].at);
        }
        text << " (run " << deepest << " of " << m_runs.size()
             << " fits nowhere; @capture:frame of the device stream); epochs:";
        for (const Epoch& epoch : m_model.epochs) {
            text << " {step " << epoch.step << " "
                 << (epoch.kind == Epoch::Kind::Exact     ? "from " + std::to_string(epoch.start)
                     : epoch.kind == Epoch::Kind::Forward ? "forward"
                                                          : "any")
                 << (epoch.silent ? " silent" : "") << " mutes " << epoch.mutes << " @"
                 << Where(epoch.bornFrom) << "-" << Where(epoch.bornUntil) << "}";
        }
        Fault(text.str());
    }
    // The final play went on to the end: unless its muted start swallowed
    // all that was left, the last frame of the source was heard last.
    const int64_t audibleTail =
        m_finalRemainingFrames - static_cast<int64_t>(kMaxMutedFrames) - kSeekSlackFrames;
    if (m_finalVolume > 0 && audibleTail > 0 && (m_runs.empty() || m_runs.back().end != m_media.frames - 1)) {
        Fault("the final play was not heard to the last frame (" + std::to_string(m_media.frames - 1) +
              "); last heard: " +
              (m_runs.empty() ? std::string("nothing") : std::to_string(m_runs.back().end)));
    }
    m_log << "  heard " << m_runs.size() << " pieces over " << m_model.epochs.size() << " epochs; "
          << m_model.ends << " ends\n";
}

uint64_t SplitMix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

const std::vector<SourceKind>& Sources()
{
    static const std::vector<SourceKind> sources = {
        {"wav-0.3s-under-the-start-mute", 0.3, "wav", Origin::File},
        {"flac-3s", 3.0, "flac", Origin::File},
        {"wav-3s-within-preload", 3.0, "wav", Origin::File},
        {"wav-7s-beyond-preload", 7.0, "wav", Origin::File},
        {"http-wav-3s-seekable", 3.0, "wav", Origin::HttpSeekable},
        {"http-flac-3s-lengthless", 3.0, "flac", Origin::HttpLengthless},
        {"http-wav-7s-reset-twice", 7.0, "wav", Origin::HttpReset},
    };
    return sources;
}

Plan PlanFromSeed(uint64_t seed, bool soundServer)
{
    Plan plan;
    plan.seed = seed;
    plan.label = "seed " + std::to_string(seed);
    const size_t count = Sources().size();
    plan.source = Sources()[seed % count];
    plan.pacing = soundServer               ? Pacing::SoundServer
                  : (seed / count) % 2 == 0 ? Pacing::Fast
                                            : Pacing::RealTime;
    uint64_t state = seed;
    auto next = [&state](uint64_t n) { return SplitMix(state) % n; };
    const int lengthMs = static_cast<int>(plan.source.seconds * 1000);
    const int maxWait = plan.pacing == Pacing::Fast ? 150 : 1200;
    plan.steps.push_back({Call::Open, 0});
    const size_t steps = 6 + next(10);
    while (plan.steps.size() < steps) {
        const uint64_t pick = next(100);
        if (pick < 20) {
            plan.steps.push_back({Call::Play, 0});
        } else if (pick < 30) {
            plan.steps.push_back({Call::Pause, 0});
        } else if (pick < 45) {
            const int targets[] = {static_cast<int>(next(static_cast<uint64_t>(lengthMs))), 0,
                                   std::max(0, lengthMs - 1000), lengthMs,
                                   lengthMs + 1 + static_cast<int>(next(3000))};
            plan.steps.push_back({Call::Seek, targets[next(5)]});
        } else if (pick < 51) {
            plan.steps.push_back({Call::Stop, 0});
        } else if (pick < 59) {
            const int volumes[] = {0, 64, 128};
            plan.steps.push_back({Call::SetVolume, volumes[next(3)]});
        } else if (pick < 63) {
            plan.steps.push_back({Call::Close, 0});
            if (next(4) != 0) {
                plan.steps.push_back({Call::Open, 0});
            }
        } else if (pick < 66) {
            plan.steps.push_back({Call::Open, 0});
        } else if (pick < 70) {
            plan.steps.push_back({Call::QueueNext, 0});
        } else if (pick < 72) {
            plan.steps.push_back({Call::TakeBackNext, 0});
        } else if (pick < 94) {
            plan.steps.push_back({Call::Wait, static_cast<int>(next(static_cast<uint64_t>(maxWait) + 1))});
        } else {
            plan.steps.push_back({Call::WaitReadAll, 0});
        }
    }
    return plan;
}

std::string Describe(const Step& step)
{
    switch (step.call) {
    case Call::Open:
        return "Open";
    case Call::Close:
        return "Close";
    case Call::Play:
        return "Play";
    case Call::Pause:
        return "Pause";
    case Call::Stop:
        return "Stop";
    case Call::Seek:
        return "Seek " + std::to_string(step.value);
    case Call::SetVolume:
        return "SetVolume " + std::to_string(step.value);
    case Call::Wait:
        return "Wait " + std::to_string(step.value);
    case Call::WaitReadAll:
        return "WaitReadAll";
    case Call::QueueNext:
        return "QueueNext";
    case Call::TakeBackNext:
        return "TakeBackNext";
    }
    return "?";
}

Outcome Run(const Plan& plan)
{
    Journey journey(plan);
    return journey.Go();
}

} // namespace journey
} // namespace velqo_test
