// options.h - velqo-play's command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct Options {
    // 128 leaves the decoded samples unchanged, so what you hear (and what
    // --output writes) is the source as it is; the library's own default for
    // a new player is 64. The arrow keys go down from here.
    int volume = 128;
    int start_ms = 0;
    int timeout_s = 20;     // the library's default open time-out
    int preload_kib = 1024; // the library's default preload limit
    int buffer_ms = 2000;   // the library's default time buffering
    bool quiet = false;
    // Each start, resume and seek is heard from its first sample; with
    // --start-mute it begins with the library's own start mute instead.
    bool library_start_mute = false;
    std::string output; // empty: play on the audio device
    std::vector<std::string> sources;
};

enum class ParseOutcome { Run, ShowHelp, ShowVersion, BadUsage };

// Fills `options` from argv. On BadUsage `error` is a one-line message
// (without the program name).
ParseOutcome parse_options(int argc, char** argv, Options& options, std::string& error);

void print_help(std::FILE* to);
