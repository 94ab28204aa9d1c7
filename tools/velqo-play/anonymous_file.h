// anonymous_file.h - temporary files (the demonstration tone, the raw PCM that
// SDL's disk driver writes) with no name in any directory: the system frees
// them when the process ends, whichever way it ends, so none is left behind.
// FFmpeg and SDL, which want a path, reach them through /dev/fd.
#pragma once

#include <string>

// Creates an empty file in TMPDIR (else /tmp), removes its name and returns
// "/dev/fd/N" for it. On failure returns "" and sets `error`.
std::string create_anonymous_file(std::string& error);
