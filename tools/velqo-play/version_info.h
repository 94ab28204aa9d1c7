// version_info.h - --version: velqo-play's own version, and those of the
// library, FFmpeg and SDL it runs with, which may be newer than the ones it
// was built against.
#pragma once

#include <cstdio>

void print_version(std::FILE* to);
