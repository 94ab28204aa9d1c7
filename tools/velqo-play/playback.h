// playback.h - one library player, and the loop that plays an opened source
// on it until its end of stream, a q key, or a stop signal.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <string>

#include "key_reader.h"
#include "options.h"
#include "status_line.h"
#include "velqo_player.h"

class Playback {
  public:
    enum class Outcome { Ended, Quit, Interrupted };

    Playback() = default;
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;
    ~Playback();

    // Creates the player with the options' volume, preload and buffering.
    bool create(const Options& options);

    // PlayerOpenWithTimeout with the options' time-out; returns its result.
    int open(const std::string& source);

    // Plays the source just opened (seeking to --start first). Takes keys
    // when `keys` is set and stdin is a terminal. Closes the player as soon
    // as playing is over (at the end of the stream the end-of-stream
    // callback does, from its own thread), then leaves the final status line
    // standing.
    Outcome play(StatusLine& status, bool keys);

  private:
    static void PLAYER_CALL on_end_of_stream(PlayerHandle handle, void*);
    static void PLAYER_CALL on_read_time(PlayerHandle, int ms, void* self);
    static void PLAYER_CALL on_play_time(PlayerHandle, int ms, void* self);

    void act_on(Key key);
    void seek_by(int delta_ms);
    void show_note(const std::string& note);
    StatusSnapshot snapshot();

    static constexpr int kNoTime = INT_MIN; // the library's "no timestamp" too

    PlayerHandle handle_ = nullptr;
    int timeout_s_ = 20;
    int start_ms_ = 0;
    int volume_ = 64;
    int total_ms_ = -1;
    bool writing_to_file_ = false;

    std::atomic<int> read_ms_{kNoTime};
    std::atomic<unsigned> play_reports_{0};

    // A seek is pending from PlayerSeek until the next play-time report.
    // Meanwhile the status line shows the target with "seeking", and further
    // arrow presses (also while paused, when nothing is decoded) add up
    // instead of all starting from the same stale position.
    bool seek_pending_ = false;
    int seek_target_ = 0;
    unsigned reports_at_seek_ = 0;

    std::string note_;
    std::chrono::steady_clock::time_point note_until_;
};
