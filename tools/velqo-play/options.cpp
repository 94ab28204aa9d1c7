// options.cpp - long options only ("--name VALUE" or "--name=VALUE"), plus
// -h; "--" ends the options. Written out by hand rather than with
// getopt_long so that every mistake gets one precise line.
#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "exit_codes.h"

namespace {

// Turns the command line into an Options value and prints the help text. parse_options walks argv
// once, left to right, storing flags, sources and option values as it meets them, and returns at
// the first mistake or at a request for help or the version. Numeric options go through a table
// that pairs each name with the Options field it fills and its allowed range, so one piece of code
// parses, checks and words the error for them all. Whatever was stored before an early return
// stays in the caller's Options.
struct NumberOption {
    const char* name;
    int Options::*field;
    int min;
    int max;
};

// Both bounds are inclusive. A new numeric option needs a row here and a field in Options; its
// help line is written separately in print_help.
const NumberOption kNumberOptions[] = {
    {"--volume", &Options::volume, 0, 128},           {"--start", &Options::start_ms, 0, INT_MAX},
    {"--timeout", &Options::timeout_s, 1, INT_MAX}, // 0 s: no time at all to open
    {"--preload", &Options::preload_kib, 0, INT_MAX}, {"--buffer", &Options::buffer_ms, 0, INT_MAX},
};

// Accepts a decimal number that fills the text to its end and lies within min..max; out is written
// only on success. As strtol does the reading, leading white space and a plus sign pass: "+64"
// gives 64, while "64x" fails because end stops at the x.
bool parse_int(const std::string& text, long min, long max, int& out)
{
    // For empty text strtol returns 0 with end at the terminator, so "--start=" would otherwise
    // pass as 0.
    if (text.empty())
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max)
        return false;
    // The cast loses nothing: each range in the table lies within int.
    out = static_cast<int>(value);
    return true;
}

// INT_MAX as the maximum counts as no upper limit, so the message names only the minimum.
std::string range_text(const NumberOption& option)
{
    if (option.max == INT_MAX)
        return "a whole number of at least " + std::to_string(option.min);
    return "a whole number from " + std::to_string(option.min) + " to " + std::to_string(option.max);
}

} // namespace

ParseOutcome parse_options(int argc, char** argv, Options& options, std::string& error)
{
    bool only_sources = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The length test comes first and also lets an empty argument through as a source.
        if (only_sources || arg.size() < 2 || arg[0] != '-') { // "-" is a source too
            options.sources.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_sources = true;
            continue;
        }
        // Returns at once, so later arguments go unchecked, but a mistake before it has already
        // won: "--volume x --help" is bad usage.
        if (arg == "-h" || arg == "--help")
            return ParseOutcome::ShowHelp;
        if (arg == "--version")
            return ParseOutcome::ShowVersion;
        // Flags are compared with the whole argument, so "--quiet=1" does not match and ends as an
        // unknown option.
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (arg == "--start-mute") {
            options.library_start_mute = true;
            continue;
        }

        // The remaining options take a value.
        std::string name = arg;
        std::string value;
        bool has_value = false;
        // Only the first equals sign splits: "--output=a=b.wav" names the file a=b.wav.
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        const NumberOption* number = nullptr;
        for (const NumberOption& candidate : kNumberOptions) {
            if (name == candidate.name)
                number = &candidate;
        }
        // Checked before a value is fetched, so an unknown option is reported as such even when it
        // comes last.
        if (number == nullptr && name != "--output") {
            error = "unknown option '" + name + "' (see velqo-play --help)";
            return ParseOutcome::BadUsage;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = name + " needs a value (see velqo-play --help)";
                return ParseOutcome::BadUsage;
            }
            // The next argument is taken whatever it looks like: "--output -" depends on this, and
            // "--start -5" reaches the range check.
            value = argv[++i];
        }
        if (number == nullptr) { // --output
            // An empty output means playing on the device, so an empty name cannot be stored as a
            // file.
            if (value.empty()) {
                error = "--output needs a file name";
                return ParseOutcome::BadUsage;
            }
            options.output = value;
            continue;
        }
        if (!parse_int(value, number->min, number->max, options.*(number->field))) {
            error = name + " needs " + range_text(*number) + ", not '" + value + "'";
            return ParseOutcome::BadUsage;
        }
    }
    return ParseOutcome::Run;
}

void print_help(std::FILE* to)
{
    // A fresh Options supplies the defaults shown, so they follow the initializers in options.h.
    const Options defaults;
    // The arguments must keep the order of the %d marks: five defaults, then four exit codes.
    std::fprintf(to,
                 "Usage: velqo-play [options] [FILE-OR-URL...]\n"
                 "Plays each file or stream in turn on the default audio device.\n"
                 "A name that is an existing file is played as that file, whatever it\n"
                 "looks like. With no source it plays a short demonstration tone; with no\n"
                 "audio device either, it writes the tone to ./demo.wav, unless a file of\n"
                 "that name is there already. On a terminal it shows one status line: the\n"
                 "state, the progress, the play time and total time, and how far the\n"
                 "reader is ahead.\n"
                 "Each start, resume and seek is heard from its first sample.\n"
                 "Each source follows the one before without a gap, unless --start is given.\n"
                 "\n"
                 "Options:\n"
                 "  --volume N     volume 0..128; 128 leaves the samples unchanged (default %d)\n"
                 "  --start MS     start each source MS milliseconds in (default %d)\n"
                 "  --timeout S    give up opening a source after S seconds (default %d)\n"
                 "  --preload KIB  read at most KIB KiB ahead; 0 means no limit (default %d)\n"
                 "  --buffer MS    buffer MS milliseconds of audio before it plays (default %d)\n"
                 "  --start-mute   begin each start, resume and seek with the library's start\n"
                 "                 mute: up to 0.7 s of the audio consumed as silence\n"
                 "  --quiet        print nothing but errors\n"
                 "  --output FILE  write the audio to FILE as a WAV (44100 Hz, 16-bit, stereo)\n"
                 "                 instead of playing it, as fast as it decodes; FILE is\n"
                 "                 replaced only by a complete WAV, a FIFO or a device is\n"
                 "                 written in place, and - is standard output\n"
                 "  -h, --help     show this help\n"
                 "  --version      show the versions of velqo-play, the library, FFmpeg and SDL\n"
                 "A value may also follow an equals sign (--volume=64); -- ends the options.\n"
                 "\n"
                 "Keys while playing on a terminal:\n"
                 "  space          pause / resume\n"
                 "  left, right    seek back / forward 5 seconds (not in a live stream)\n"
                 "  up, down       volume up / down by 8\n"
                 "  q              quit (also while a source opens)\n"
                 "\n"
                 "Exit status:\n"
                 "  %d  every source played (or q was pressed)\n"
                 "  %d  some source could not be played (also: --start at or past its end)\n"
                 "  %d  bad usage\n"
                 "  %d  no audio device could be opened (use --output, or choose another\n"
                 "     driver with the SDL_AUDIODRIVER environment variable)\n"
                 "Ctrl-C stops at once; the shell then reports the signal (status 130).\n",
                 defaults.volume, defaults.start_ms, defaults.timeout_s, defaults.preload_kib,
                 defaults.buffer_ms, kExitOk, kExitSourceFailed, kExitBadUsage, kExitNoDevice);
}
