// source_check.h - why a source cannot be played, in words: what the tool
// sees of a local path before the library is asked, and the library's reason
// once an open has failed.
#pragma once

#include <string>

// Why a local path cannot be played, found before the library is asked;
// "" when there is no reason to doubt it, or it is a URL for FFmpeg to judge.
std::string local_problem(const std::string& source);

// What to say after the library failed to open a source, within
// `timeout_s` seconds, for the reason (PLAYER_REASON_*) and detail it gave.
std::string open_failure(int reason, int detail, int timeout_s);
