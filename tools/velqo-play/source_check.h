// source_check.h - how a source is named to the library, and why it cannot
// be played, in words. Until the library gives the reason of a failed open,
// the tool says what its own checks can tell: what the file system says of a
// path, whether FFmpeg plays a URL's scheme at all, and how long the open
// took. Every message of a source that does not play comes from here.
#pragma once

#include <string>

// The name to open: a source that names an existing local file is given
// as a file: URL, so that a name such as "Intro: Live.mp3" or "a?b#c.ogg" is
// never taken for a URL; anything else is passed on as it is.
std::string library_source(const std::string& source);

// Why the source cannot be played, found before the library is asked; ""
// when there is no reason to doubt it.
std::string local_problem(const std::string& source);

// Why the library failed to open the source in `elapsed_ms`, with a
// time-out of `timeout_s` seconds, as far as the tool can tell.
std::string open_failure(const std::string& source, int timeout_s, long long elapsed_ms);

// The line that says a source cannot be played, for either reason above.
std::string cannot_open(const std::string& label, const std::string& reason);
