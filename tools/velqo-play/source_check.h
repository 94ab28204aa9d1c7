// source_check.h - why a source cannot be played, in words: the library only
// answers "cannot be opened", so the tool looks at the source itself.
#pragma once

#include <string>

// Why a local path cannot be played, found before the library is asked;
// "" when there is no reason to doubt it, or it is a URL for FFmpeg to judge.
std::string local_problem(const std::string& source);

// What to say after the library failed to open the source, within
// `timeout_s` seconds.
std::string open_failure(const std::string& source, int timeout_s);
