// playback.h - one library player: opening a source while the keyboard and
// the stop signals stay responsive, and the loop that plays an opened source
// until its end of stream, a q key, or a stop signal.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>

#include "event_wait.h"
#include "options.h"
#include "status_line.h"
#include "velqo_player.h"

class Playback {
  public:
    // NextHeard: the source queued next (queue_next) is playing now, in the
    // same playback; the player stays open.
    enum class Outcome { Ended, NextHeard, Quit, Interrupted };
    enum class OpenOutcome {
        Opened,
        Failed,      // the library could not open it
        PastEnd,     // opened, but --start is at or past its end; closed again
        Quit,        // q while it opened; the open was cut off
        Interrupted, // a stop signal while it opened; the open was cut off
    };

    Playback() = default;
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;
    ~Playback();

    // Creates the player with the options' volume, preload and buffering.
    bool create(const Options& options);

    // Opens the source with the options' time-out, and moves to --start in
    // it, on a thread of its own: an unresponsive server can hold an open
    // for the whole time-out, and meanwhile this thread sleeps in `events`
    // and cuts the open off (PlayerClose) at q or a stop signal.
    OpenOutcome open(const std::string& source, EventWait& events);

    // Plays the source just opened, taking keys through `events`. Closes the
    // player as soon as playing is over (at the end of the stream the
    // end-of-stream callback does, from its own thread), then leaves the
    // final status line standing.
    Outcome play(StatusLine& status, EventWait& events);

    // Names the source that follows the one playing, so that it plays
    // without a gap (PlayerQueueNext). False when the library refuses it.
    bool queue_next(const std::string& source);
    // After play() answered NextHeard: the next source is the one playing;
    // play() goes on with it.
    void continue_with_next();
    // The source queued next could not be opened: why (a PLAYER_REASON_*),
    // once; false when it did not fail.
    bool take_next_failure(int& reason);

    // The duration of the source opened last; -1 when unknown (a live
    // stream).
    int total_ms() const { return total_ms_; }
    int start_ms() const { return start_ms_; }
    // Why the last open failed: a PLAYER_REASON_* and its detail.
    void last_error(int& reason, int& detail) const { PlayerGetLastError(handle_, &reason, &detail); }

  private:
    static void PLAYER_CALL on_end_of_stream(PlayerHandle handle, void*);
    static void PLAYER_CALL on_read_time(PlayerHandle, int ms, void* self);
    static void PLAYER_CALL on_play_time(PlayerHandle, int ms, void* self);
    static void PLAYER_CALL on_metadata(PlayerHandle, const char* key, const char* value, void* self);
    static void PLAYER_CALL on_buffering(PlayerHandle, int waiting, void* self);
    static void PLAYER_CALL on_next_source(PlayerHandle, int result, int reason, void* self);
    void forget_source_reports();
    std::string radio_title();

    void open_on_worker(const std::string& source);
    void act_on(Key key);
    void seek_by(int delta_ms);
    void show_note(const std::string& note);
    StatusSnapshot snapshot();

    static constexpr int kNoTime = INT_MIN; // the library's "no timestamp" too

    PlayerHandle handle_ = nullptr;
    int timeout_s_ = 20;
    int start_ms_ = 0;
    int volume_ = 64;
    bool writing_to_file_ = false;

    // Written by the opening thread, read once it has been joined.
    int open_result_ = PLAYER_OK;
    int total_ms_ = -1;
    bool start_refused_ = false;
    std::atomic<bool> open_done_{false};

    std::atomic<int> read_ms_{kNoTime};
    // The library waits for data (the device thread's buffering callback).
    std::atomic<bool> buffering_{false};
    std::atomic<unsigned> play_reports_{0};
    // The next-source callback: the next source is heard, or why it could
    // not be opened (PLAYER_REASON_NONE: it did not fail).
    std::atomic<bool> next_heard_{false};
    std::atomic<int> next_failure_{PLAYER_REASON_NONE};
    // play() runs on with the source after a seam: no PlayerPlay.
    bool playing_on_ = false;

    // A seek is pending from PlayerSeek until the next play-time report.
    // Meanwhile the status line shows the target with "seeking", and further
    // arrow presses (also while paused, when nothing is decoded) add up
    // instead of all starting from the same stale position.
    bool seek_pending_ = false;
    int seek_target_ = 0;
    unsigned reports_at_seek_ = 0;

    std::string note_;
    std::chrono::steady_clock::time_point note_until_;

    // What a radio says (its name, then what it plays), from the reader
    // thread's metadata callback; shown on the status line, and printed as
    // a line of its own when there is no status line to redraw.
    std::mutex radio_mutex_;
    std::string station_;
    std::string title_;
};
