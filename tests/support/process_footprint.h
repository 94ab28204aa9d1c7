// process_footprint.h - what this process holds, read from /proc/self:
// resident memory, open descriptors and threads.
#pragma once

#include <string>
#include <vector>

namespace velqo_test {

// Resident set size in bytes (second field of /proc/self/statm).
long ResidentBytes();

// Open descriptors of the process (the directory stream itself counts as
// one while it is read, every time alike).
int OpenFdCount();

// The names of the process's threads, as /proc/self/task/N/comm holds them;
// "" for one whose name could not be read (it may be ending).
std::vector<std::string> ThreadNames();

// Threads of the process.
int ThreadCount();

// Threads of the process other than SDL's own (named "SDL..."): SDL's audio
// subsystem, with its timer and device-list threads, stays running when the
// library is unloaded while SDL stays loaded.
int ThreadCountBesidesSdl();

} // namespace velqo_test
