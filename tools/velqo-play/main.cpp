// velqo-play - plays files and streams through VelqoPlayerLib, using only its
// public interface, as any host would. See print_help() for the usage.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "demo_tone.h"
#include "device_probe.h"
#include "exit_codes.h"
#include "exit_signals.h"
#include "options.h"
#include "playback.h"
#include "self_spawn.h"
#include "status_line.h"
#include "stderr_capture.h"
#include "temp_files.h"
#include "velqo_player.h"
#include "wakeup.h"
#include "wav_file.h"

namespace {

const char kDemoLabel[] = "the demonstration tone";
const char kDemoFile[] = "demo.wav";

void error_line(const std::string& text)
{
    std::fprintf(stderr, "velqo-play: %s\n", text.c_str());
}

bool looks_like_url(const std::string& source)
{
    return source.find(':') != std::string::npos;
}

// Why a local path cannot be played, found before the library is asked
// (which would only answer "cannot be opened"); "" when there is no reason
// to doubt it, or it is a URL for FFmpeg to judge.
std::string local_problem(const std::string& source)
{
    struct stat info;
    if (stat(source.c_str(), &info) != 0) {
        if (looks_like_url(source))
            return "";
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode))
        return "it is a directory";
    if (access(source.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return "";
}

std::string open_failure(const std::string& source, int timeout_s)
{
    struct stat info;
    if (stat(source.c_str(), &info) == 0)
        return "cannot be opened (not a media file with an audio stream)";
    return "cannot be opened (unreachable, no audio stream, or timed out after " + std::to_string(timeout_s) +
           " s)";
}

void no_device_line()
{
    error_line("no audio device could be opened; write to a file with --output FILE.wav, "
               "or choose another SDL driver with SDL_AUDIODRIVER");
}

// With no audio device the demonstration tone goes to demo.wav: the same
// command again with --output, in a child process (see self_spawn.h for why
// a child).
int write_demo_to_file(int argc, char** argv)
{
    std::vector<std::string> args = {"--output", kDemoFile};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    exit_signals::set_blocking(true); // the child cleans up after itself
    int rc = run_self(args);
    exit_signals::set_blocking(false);
    if (rc != 0) {
        if (rc < 0)
            no_device_line();
        return rc < 0 ? kExitNoDevice : rc;
    }
    char where[PATH_MAX];
    std::string path = realpath(kDemoFile, where) != nullptr ? where : kDemoFile;
    error_line(std::string("no audio device could be opened, so ") + kDemoLabel + " was written to " + path);
    return kExitOk;
}

// --output: SDL's disk driver writes what the library mixes to a raw file,
// as fast as it can; after each source the raw bytes are appended to the WAV.
struct OutputFile {
    std::string raw_path;
    WavWriter wav;
    int sources_written = 0;

    bool start(const std::string& path)
    {
        raw_path = temp_files::create("velqo-play-", ".raw");
        if (raw_path.empty()) {
            error_line(std::string("cannot make a temporary file (") + std::strerror(errno) + ")");
            return false;
        }
        std::string error;
        if (!wav.open(path, error)) {
            error_line(error);
            return false;
        }
        // SDL reads these when the library opens the device; the driver
        // truncates the raw file at each open, so one file serves all sources.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", raw_path.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1); // unpaced
        return true;
    }

    bool add_source()
    {
        std::string error;
        if (!wav.append_file(raw_path, error)) {
            error_line(error);
            return false;
        }
        ++sources_written;
        return true;
    }

    // A WAV when something was written; no file at all when nothing was.
    bool finish(const std::string& path)
    {
        std::string error;
        if (sources_written == 0) {
            unlink(path.c_str());
            return true;
        }
        if (!wav.finish(error)) {
            error_line(error);
            return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    switch (parse_options(argc, argv, options, error)) {
    case ParseOutcome::ShowHelp:
        print_help(stdout);
        return kExitOk;
    case ParseOutcome::BadUsage:
        error_line(error);
        return kExitBadUsage;
    case ParseOutcome::Run:
        break;
    }
    remember_program(argv[0]);
    if (!wakeup::init()) {
        error_line("cannot create a pipe");
        return kExitSourceFailed;
    }
    exit_signals::install();

    const bool demo = options.sources.empty();
    if (demo) {
        std::string tone = temp_files::create("velqo-play-demo-", ".wav");
        if (tone.empty() || !write_demo_tone(tone, error)) {
            error_line(error.empty()
                           ? std::string("cannot make a temporary file (") + std::strerror(errno) + ")"
                           : error);
            return kExitSourceFailed;
        }
        options.sources.push_back(tone);
    }

    const bool to_file = !options.output.empty();
    OutputFile output;
    if (to_file && !output.start(options.output))
        return kExitSourceFailed;

    Playback playback;
    if (!playback.create(options)) {
        error_line("cannot create a player");
        return kExitSourceFailed;
    }
    StatusLine status(!options.quiet && isatty(STDOUT_FILENO));
    const bool keys = isatty(STDIN_FILENO);

    // Until one open has worked, a failed open may be the device's fault.
    // (With --output the "device" is a file, which does not fail that way.)
    bool device_known_good = to_file;
    int failures = 0;
    const size_t count = options.sources.size();
    for (size_t i = 0; i < count && !exit_signals::caught(); ++i) {
        const std::string& source = options.sources[i];
        const std::string label = demo ? kDemoLabel : source;

        std::string problem = local_problem(source);
        if (!problem.empty()) {
            error_line(source + ": cannot be opened (" + problem + ")");
            ++failures;
            continue;
        }

        StderrCapture capture; // until it is known whether the device failed
        capture.begin();
        exit_signals::set_blocking(true);
        int rc = playback.open(source);
        bool device_failed = rc != PLAYER_OK && !device_known_good && !audio_device_works();
        exit_signals::set_blocking(false);
        if (device_failed) {
            capture.end(); // what SDL and ALSA said is replaced by one line
            if (demo)
                return write_demo_to_file(argc, argv);
            no_device_line();
            return kExitNoDevice;
        }
        std::string messages = capture.end();

        if (rc != PLAYER_OK) {
            pass_on_library_messages(messages);
            error_line(label + ": " + open_failure(source, options.timeout_s));
            ++failures;
            continue;
        }
        pass_on_library_messages(messages);
        device_known_good = true;

        std::string heading = (to_file ? "Writing " : "Playing ") + label;
        if (count > 1)
            heading += " (" + std::to_string(i + 1) + "/" + std::to_string(count) + ")";
        if (to_file)
            heading += " to " + options.output;
        status.print_line(heading);

        Playback::Outcome outcome = playback.play(status, keys);
        if (to_file && !output.add_source()) {
            ++failures;
            break;
        }
        if (outcome != Playback::Outcome::Ended)
            break;
    }

    if (to_file && !output.finish(options.output))
        ++failures;
    if (exit_signals::caught())
        exit_signals::die_of_caught_signal();
    return failures > 0 ? kExitSourceFailed : kExitOk;
}
