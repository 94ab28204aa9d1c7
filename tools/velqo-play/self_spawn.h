// self_spawn.h - runs this same program again as a child process and waits
// for it. velqo-play does so to write the demonstration tone to a file when
// no audio device works: --output has to switch SDL to its disk driver, and
// SDL chooses its driver when its audio subsystem starts, which the library has
// already done in this process with the real one. A fresh process is sure to
// start with the new choice.
#pragma once

#include <string>
#include <vector>

// Remembers argv[0], the fallback when /proc/self/exe cannot be run.
void remember_program(const char* argv0);

// Runs the program with `args` (argv[1] on), sharing stdin, stdout and
// stderr. Returns its exit status, 128 + the signal if it died of one, or -1
// if it could not be started.
int run_self(const std::vector<std::string>& args);
