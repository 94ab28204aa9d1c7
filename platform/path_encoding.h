// File names from the host, in the form FFmpeg opens.
#pragma once

#include <string>

// The path or URL as FFmpeg's protocols take it: on POSIX systems unchanged
// (file names are bytes); on Windows UTF-8, converted from the ANSI code page
// when the bytes are not valid UTF-8 (see win32/path_encoding.cpp). Null
// gives an empty string.
std::string PathForFfmpeg(const char* path);
