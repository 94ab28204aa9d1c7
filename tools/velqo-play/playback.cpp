// playback.cpp - see playback.h.
#include "playback.h"

#include <cstdint>
#include <thread>

#include "exit_signals.h"
#include "wake_pipe.h"

namespace {

constexpr int kSeekStepMs = 5000;
constexpr int kVolumeStep = 8;
// The status line's clock shows whole seconds: four redraws a second keep
// it within a quarter of a second, and the main thread asleep in between.
constexpr int kRedrawMs = 250;

const char kNoSeekNote[] = "cannot seek a live stream";

// PlayerGetTotalTime of a source whose duration FFmpeg does not know: the
// low 32 bits of FFmpeg's "no value" marker divided down to milliseconds.
constexpr int kUnknownDurationMs =
    static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(INT64_MIN / 1000) & 0xFFFFFFFFu));

// Set by the end-of-stream callback once it has closed the player, before it
// wakes the main thread. Not a member: that callback may come after the
// player is gone (see the header), so what it touches lives as long as the
// process.
std::atomic<bool> g_source_ended{false};

const char* state_name(int state)
{
    switch (state) {
    case PLAYER_STATE_OPENED:
        return "opened";
    case PLAYER_STATE_PLAYING:
        return "playing";
    case PLAYER_STATE_PAUSED:
        return "paused";
    case PLAYER_STATE_STOPPED:
        return "stopped";
    default:
        return "closed";
    }
}

} // namespace

Playback::~Playback()
{
    if (handle_ != nullptr)
        PlayerDestroyHandle(handle_);
}

bool Playback::create(const Options& options)
{
    if (PlayerCreateHandle(&handle_) != PLAYER_OK) {
        handle_ = nullptr;
        return false;
    }
    timeout_s_ = options.timeout_s;
    start_ms_ = options.start_ms;
    volume_ = options.volume;
    writing_to_file_ = !options.output.empty();
    PlayerSetVolume(handle_, volume_);
    PlayerSetPreloadBufferSize(handle_, options.preload_kib);
    PlayerSetTimeBuffering(handle_, options.buffer_ms);
    if (!options.library_start_mute) {
        PlayerSetStartMute(handle_, 0);
    }
    PlayerSetEosCallback(handle_, on_end_of_stream, nullptr);
    PlayerSetReadTimeCallback(handle_, on_read_time, this);
    PlayerSetPlayTimeCallback(handle_, on_play_time, this);
    PlayerSetMetadataCallback(handle_, on_metadata, this);
    PlayerSetBufferingCallback(handle_, on_buffering, this);
    PlayerSetNextSourceCallback(handle_, on_next_source, this);
    return true;
}

void PLAYER_CALL Playback::on_next_source(PlayerHandle, int result, int reason, void* self)
{
    auto* playback = static_cast<Playback*>(self);
    if (result == PLAYER_OK) {
        playback->next_heard_ = true;
    } else {
        playback->next_failure_ = reason != PLAYER_REASON_NONE ? reason : PLAYER_REASON_OTHER;
    }
    wake_pipe::wake();
}

bool Playback::queue_next(const std::string& source)
{
    next_heard_ = false;
    next_failure_ = PLAYER_REASON_NONE;
    return PlayerQueueNext(handle_, source.c_str()) == PLAYER_OK;
}

void Playback::continue_with_next()
{
    forget_source_reports();
    next_heard_ = false;
    playing_on_ = true;
    int total = -1;
    PlayerGetTotalTime(handle_, &total);
    total_ms_ = (total <= 0 || total == kUnknownDurationMs) ? -1 : total;
}

bool Playback::take_next_failure(int& reason)
{
    reason = next_failure_.exchange(PLAYER_REASON_NONE);
    return reason != PLAYER_REASON_NONE;
}

// Nothing of the source before carries over to the next one's status.
void Playback::forget_source_reports()
{
    read_ms_ = kNoTime;
    buffering_ = false;
    {
        std::lock_guard<std::mutex> hold(radio_mutex_);
        station_.clear();
        title_.clear();
    }
    seek_pending_ = false;
}

void PLAYER_CALL Playback::on_buffering(PlayerHandle, int waiting, void* self)
{
    static_cast<Playback*>(self)->buffering_ = waiting != 0;
    wake_pipe::wake();
}

void PLAYER_CALL Playback::on_metadata(PlayerHandle, const char* key, const char* value, void* self)
{
    auto* playback = static_cast<Playback*>(self);
    {
        std::lock_guard<std::mutex> hold(playback->radio_mutex_);
        (std::string(key) == "icy-name" ? playback->station_ : playback->title_) = value;
    }
    wake_pipe::wake();
}

std::string Playback::radio_title()
{
    std::lock_guard<std::mutex> hold(radio_mutex_);
    return title_.empty() ? station_ : title_;
}

Playback::OpenOutcome Playback::open(const std::string& source, EventWait& events)
{
    g_source_ended = false;
    forget_source_reports();
    playing_on_ = false;
    open_done_ = false;
    std::thread opening(&Playback::open_on_worker, this, source);
    OpenOutcome outcome = OpenOutcome::Opened;
    while (!open_done_) {
        if (exit_signals::caught()) {
            outcome = OpenOutcome::Interrupted;
            break;
        }
        bool quit = false;
        for (Key key : events.next(-1))
            quit = quit || key == Key::Quit; // the other keys wait for a source
        if (quit) {
            outcome = OpenOutcome::Quit;
            break;
        }
    }
    // From this thread PlayerClose cuts off an open or seek that blocks on an
    // unresponsive source within a fraction of a second (the opening thread
    // then gets PLAYER_ERR_MEDIA), and closes a source that opened meanwhile.
    if (outcome != OpenOutcome::Opened)
        PlayerClose(handle_);
    opening.join();
    if (outcome != OpenOutcome::Opened)
        return outcome;
    if (open_result_ != PLAYER_OK)
        return OpenOutcome::Failed;
    if (total_ms_ > 0 && start_ms_ >= total_ms_) {
        PlayerClose(handle_);
        return OpenOutcome::PastEnd;
    }
    return OpenOutcome::Opened;
}

// The opening thread. A seek to --start on a network source can wait as long
// as the open, so it is made here too.
void Playback::open_on_worker(const std::string& source)
{
    open_result_ = PlayerOpenWithTimeout(handle_, source.c_str(), timeout_s_);
    total_ms_ = -1;
    start_refused_ = false;
    if (open_result_ == PLAYER_OK) {
        int total = -1;
        PlayerGetTotalTime(handle_, &total);
        total_ms_ = (total <= 0 || total == kUnknownDurationMs) ? -1 : total;
        // A live stream is not asked to seek at all: the library would refuse
        // and drop what it has buffered.
        if (start_ms_ > 0 && total_ms_ > 0 && start_ms_ < total_ms_)
            start_refused_ = PlayerSeek(handle_, start_ms_) != PLAYER_OK;
    }
    open_done_ = true;
    wake_pipe::wake();
}

void PLAYER_CALL Playback::on_end_of_stream(PlayerHandle handle, void*)
{
    // Closed here, at once, rather than when the main loop next looks: with
    // --output every moment the device stays open after the end adds
    // silence to the file, and the next source can only open once the
    // device is free.
    PlayerClose(handle);
    g_source_ended = true;
    wake_pipe::wake();
}

void PLAYER_CALL Playback::on_read_time(PlayerHandle, int ms, void* self)
{
    if (ms != kNoTime)
        static_cast<Playback*>(self)->read_ms_ = ms;
}

void PLAYER_CALL Playback::on_play_time(PlayerHandle, int, void* self)
{
    ++static_cast<Playback*>(self)->play_reports_;
}

void Playback::show_note(const std::string& note)
{
    note_ = note;
    note_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
}

void Playback::seek_by(int delta_ms)
{
    if (total_ms_ < 0) {
        show_note(kNoSeekNote);
        return;
    }
    int now = 0;
    PlayerGetHeardTime(handle_, &now); // from what the listener hears
    if (seek_pending_ && play_reports_ == reports_at_seek_)
        now = seek_target_;
    long long target = static_cast<long long>(now) + delta_ms;
    if (total_ms_ > 0 && target > total_ms_)
        target = total_ms_;
    if (target < 0)
        target = 0;
    reports_at_seek_ = play_reports_;
    if (PlayerSeek(handle_, static_cast<int>(target)) != PLAYER_OK) {
        seek_pending_ = false;
        show_note("seek refused");
        return;
    }
    seek_pending_ = true;
    seek_target_ = static_cast<int>(target);
    read_ms_ = kNoTime; // the reader starts over from the new position
}

void Playback::act_on(Key key)
{
    switch (key) {
    case Key::PauseResume: {
        // Paused, SDL's disk driver (--output) would go on writing
        // silence to the file as fast as the disk takes it.
        if (writing_to_file_) {
            show_note("no pause while writing a file");
            break;
        }
        int state = PLAYER_STATE_CLOSED;
        PlayerGetState(handle_, &state);
        if (state == PLAYER_STATE_PLAYING) {
            PlayerPause(handle_);
        } else {
            PlayerPlay(handle_);
        }
        break;
    }
    case Key::SeekBack:
        seek_by(-kSeekStepMs);
        break;
    case Key::SeekForward:
        seek_by(kSeekStepMs);
        break;
    case Key::VolumeUp:
    case Key::VolumeDown:
        volume_ += key == Key::VolumeUp ? kVolumeStep : -kVolumeStep;
        if (volume_ > 128)
            volume_ = 128;
        if (volume_ < 0)
            volume_ = 0;
        PlayerSetVolume(handle_, volume_);
        break;
    case Key::Quit:
        break; // handled by the loop
    }
}

StatusSnapshot Playback::snapshot()
{
    StatusSnapshot s;
    int state = PLAYER_STATE_CLOSED;
    PlayerGetState(handle_, &state);
    s.state = state_name(state);
    PlayerGetHeardTime(handle_, &s.heard_ms);
    if (seek_pending_ && play_reports_ == reports_at_seek_) {
        s.heard_ms = seek_target_; // until the library plays from there
        s.note = "seeking";
    }
    s.total_ms = total_ms_;
    int read = read_ms_;
    s.has_read_time = read != kNoTime;
    if (s.has_read_time)
        s.ahead_ms = read - s.heard_ms;
    s.volume = volume_;
    PlayerGetVolume(handle_, &s.volume);
    if (buffering_ && s.note.empty())
        s.note = "buffering";
    if (!note_.empty() && std::chrono::steady_clock::now() < note_until_)
        s.note = note_; // says more
    s.title = radio_title();
    return s;
}

Playback::Outcome Playback::play(StatusLine& status, EventWait& events)
{
    note_.clear();
    if (start_refused_)
        show_note("cannot start at " + format_clock(start_ms_));
    else if (start_ms_ > 0 && total_ms_ < 0)
        show_note(kNoSeekNote);
    if (!playing_on_)
        PlayerPlay(handle_);
    playing_on_ = false;

    Outcome outcome = Outcome::Ended;
    StatusSnapshot last = snapshot();
    // The reader may have told the radio's title before this first look; it
    // is news all the same.
    last.title.clear();
    // Without a status line to redraw the main thread sleeps until a key,
    // a signal or the end of the stream wakes it.
    const int redraw_ms = status.live() ? kRedrawMs : -1;
    bool done = false;
    while (!done && !g_source_ended && !next_heard_) {
        if (exit_signals::caught()) {
            outcome = Outcome::Interrupted;
            break;
        }
        StatusSnapshot now = snapshot();
        if (g_source_ended)
            break; // `now` may show the player closed by the end
        if (!status.live() && now.title != last.title)
            status.print_line("Now playing: " + now.title);
        last = now;
        status.draw(last);
        for (Key key : events.next(redraw_ms)) {
            if (key == Key::Quit) {
                outcome = Outcome::Quit;
                done = true;
                break;
            }
            act_on(key);
        }
    }
    if (next_heard_ && !done && !g_source_ended && !exit_signals::caught()) {
        outcome = Outcome::NextHeard;
    } else {
        PlayerClose(handle_); // after q or a signal; at the end, already closed
    }

    if (outcome == Outcome::Ended || outcome == Outcome::NextHeard) {
        last.state = "ended";
        if (total_ms_ > 0)
            last.heard_ms = total_ms_;
        last.has_read_time = false;
        last.note.clear();
    } else {
        last.state = "stopped";
    }
    status.draw(last);
    status.finish();
    return outcome;
}
