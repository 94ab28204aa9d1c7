// temp_files.h - temporary files (the demonstration tone, the raw PCM that
// SDL's disk driver writes) that must not be left behind on any exit path,
// a fatal signal included.
#pragma once

#include <string>

namespace temp_files {

// Creates an empty file <TMPDIR>/<stem>XXXXXX<suffix> and remembers it.
// Returns its path, or "" (with errno set) on failure.
std::string create(const char* stem, const char* suffix);

// Removes every remembered file. Registered with atexit by create().
void remove_all();

// The same, from a signal handler: only unlink(), which is async-signal-safe.
void remove_all_from_signal();

} // namespace temp_files
