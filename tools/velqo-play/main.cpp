// velqo-play - plays files and streams through VelqoPlayerLib, as any host
// would. See print_help() for the usage.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "anonymous_file.h"
#include "audio_device_probe.h"
#include "demo_tone.h"
#include "event_wait.h"
#include "exit_codes.h"
#include "exit_signals.h"
#include "options.h"
#include "playback.h"
#include "sdl_log_filter.h"
#include "source_check.h"
#include "status_line.h"
#include "velqo_player.h"
#include "version_info.h"
#include "wake_pipe.h"
#include "wav_output.h"

namespace {

// Carries out one run of the program. main() parses the command line, opens the wake pipe,
// installs the signal handlers, adds the demonstration tone when no source was named, and hands
// over to play_sources(). There the sources share one player, one status line and one event wait,
// and pass in turn through a local check, a device probe, Playback::open() and Playback::play(). A
// source that cannot be opened is counted and skipped; a quit, a stop signal, a missing device or
// a failed output ends the run.
const char kDemoLabel[] = "the demonstration tone";
const char kDemoFile[] = "demo.wav";

void error_line(const std::string& text)
{
    std::fprintf(stderr, "velqo-play: %s\n", text.c_str());
}

std::string heading_for(const std::string& label, size_t index, size_t count, const std::string& output)
{
    std::string heading = (output.empty() ? "Playing " : "Writing ") + label;
    if (count > 1)
        heading += " (" + std::to_string(index + 1) + "/" + std::to_string(count) + ")";
    if (!output.empty())
        heading += " to " + output;
    return heading;
}

// Plays the source at index, opened or followed into, with the next one
// queued behind it so that it follows without a gap (but with --start,
// which each source is opened for). playing_on tells that the next one
// follows now; index moves past a next source that could not be opened.
// False when playing is over (a quit, a signal, a failed write).
bool play_on(Playback& playback, StatusLine& status, EventWait& events, const Options& options, size_t& index,
             size_t count, bool& playing_on, int& failures, WavOutput& output)
{
    const size_t next = index + 1;
    const bool queued = next < count && options.start_ms == 0 &&
                        local_problem(options.sources[next]).empty() &&
                        playback.queue_next(library_source(options.sources[next]));
    Playback::Outcome outcome = playback.play(status, events);
    if (outcome == Playback::Outcome::NextHeard) {
        playing_on = true;
        return true;
    }
    std::string error;
    if (!options.output.empty() && !output.add_source(error)) {
        error_line(error);
        ++failures;
        return false;
    }
    int reason = PLAYER_REASON_NONE;
    if (queued && playback.take_next_failure(reason)) {
        error_line(cannot_open(options.sources[next], open_failure(reason, 0, options.timeout_s)));
        ++failures;
        index = next; // reported: not opened again
    }
    return outcome == Playback::Outcome::Ended;
}

// Plays (or, with --output, writes) every source in turn; returns the exit
// status, or dies of a stop signal.
int play_sources(const Options& options, bool demo)
{
    const bool to_file = !options.output.empty();
    WavOutput output;
    std::string error;
    if (to_file && !output.start(options.output, error)) {
        error_line(error);
        return kExitSourceFailed;
    }

    Playback playback;
    if (!playback.create(options)) {
        error_line("cannot create a player");
        return kExitSourceFailed;
    }
    // With --output - standard output carries the WAV and nothing else.
    const bool stdout_is_output = options.output == "-";
    StatusLine status(options.quiet || stdout_is_output ? StatusLine::Mode::Off
                      : isatty(STDOUT_FILENO) != 0      ? StatusLine::Mode::Live
                                                        : StatusLine::Mode::Lines);
    EventWait events(isatty(STDIN_FILENO) != 0);

    int failures = 0;
    // Whether a device has opened for a source: until then a failed open may
    // mean there is none.
    bool device_seen = to_file;
    const size_t count = options.sources.size();
    // The source now playing followed the one before without a gap: it is
    // open and playing already.
    bool playing_on = false;
    for (size_t i = 0; i < count && !exit_signals::caught(); ++i) {
        const std::string& source = options.sources[i];
        const std::string label = demo ? kDemoLabel : source;
        if (playing_on) {
            playing_on = false;
            playback.continue_with_next();
            status.print_line(heading_for(label, i, count, options.output));
            if (!play_on(playback, status, events, options, i, count, playing_on, failures, output))
                break;
            continue;
        }

        std::string problem = local_problem(source);
        if (!problem.empty()) {
            error_line(cannot_open(source, problem));
            ++failures;
            continue;
        }

        status.show("opening " + label + "...");
        Playback::OpenOutcome opened = Playback::OpenOutcome::Failed;
        if (device_seen) {
            opened = playback.open(library_source(source), events);
        } else {
            QuietStandardError quiet;
            opened = playback.open(library_source(source), events);
        }
        status.clear();
        if (opened == Playback::OpenOutcome::Quit || opened == Playback::OpenOutcome::Interrupted)
            break;
        if (opened == Playback::OpenOutcome::Failed && !device_seen) {
            // With --output the "device" is a file, which does not fail.
            exit_signals::set_blocking(true);
            const bool device_opens = audio_device_opens();
            exit_signals::set_blocking(false);
            if (!device_opens) {
                error_line("no audio device could be opened; write to a file with --output FILE.wav, "
                           "or choose another SDL driver with SDL_AUDIODRIVER");
                return kExitNoDevice;
            }
        }
        device_seen = device_seen || opened != Playback::OpenOutcome::Failed;
        if (opened == Playback::OpenOutcome::Failed) {
            int reason = PLAYER_REASON_OTHER;
            int detail = 0;
            playback.last_error(reason, detail);
            error_line(cannot_open(label, open_failure(reason, detail, options.timeout_s)));
            ++failures;
            continue;
        }
        if (opened == Playback::OpenOutcome::PastEnd) {
            error_line(label + ": --start " + std::to_string(playback.start_ms()) + " ms is past its end (" +
                       std::to_string(playback.total_ms()) + " ms)");
            ++failures;
            continue;
        }

        status.print_line(heading_for(label, i, count, options.output));
        if (!play_on(playback, status, events, options, i, count, playing_on, failures, output))
            break;
    }
    events.leave_key_mode();

    if (to_file && !output.finish(error)) {
        error_line(error);
        ++failures;
    }
    if (exit_signals::caught())
        exit_signals::die_of_caught_signal();
    return failures > 0 ? kExitSourceFailed : kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    switch (parse_options(argc, argv, options, error)) {
    case ParseOutcome::ShowHelp:
        print_help(stdout);
        return kExitOk;
    case ParseOutcome::ShowVersion:
        print_version(stdout);
        return kExitOk;
    case ParseOutcome::BadUsage:
        error_line(error);
        return kExitBadUsage;
    case ParseOutcome::Run:
        break;
    }
    // Before the handlers, which wake the main thread through it.
    if (!wake_pipe::open()) {
        error_line("cannot make a pipe to wake the main thread");
        return kExitSourceFailed;
    }
    exit_signals::install();
    hide_disk_driver_banner();

    const bool demo = options.sources.empty();
    if (demo) {
        std::string tone = create_anonymous_file(error);
        if (tone.empty() || !write_demo_tone(tone, error)) {
            error_line(error);
            return kExitSourceFailed;
        }
        options.sources.push_back(tone);
    }
    // Without an audio device the demonstration tone goes to ./demo.wav, as
    // with --output, unless something of that name is there already: that
    // is the user's, asked for or not.
    const bool demo_to_file = demo && options.output.empty() && !audio_device_opens();
    if (demo_to_file) {
        struct stat info;
        if (lstat(kDemoFile, &info) == 0) {
            error_line(std::string("no audio device could be opened, and ") + kDemoFile +
                       " is there already, so " + kDemoLabel +
                       " was not written; name a file with --output FILE.wav");
            return kExitNoDevice;
        }
        options.output = kDemoFile;
    }

    int status = play_sources(options, demo);
    if (demo_to_file && status == kExitOk) {
        char where[PATH_MAX];
        std::string path = realpath(kDemoFile, where) != nullptr ? where : kDemoFile;
        error_line(std::string("no audio device could be opened, so ") + kDemoLabel + " was written to " +
                   path);
    }
    return status;
}
