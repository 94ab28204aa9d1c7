// source_check.h - how a source is named to the library, and why it cannot
// be played, in words: what the tool sees of a local path before the library
// is asked, and the library's reason once an open has failed. Every message
// of a source that does not play comes from here.
#pragma once

#include <string>

// The name to open: a source that names an existing local file is given
// as a file: URL, so that a name such as "Intro: Live.mp3" or "a?b#c.ogg" is
// never taken for a URL; anything else is passed on as it is.
std::string library_source(const std::string& source);

// Why the source cannot be played, found before the library is asked; ""
// when there is no reason to doubt it, or it is a URL for the library to
// judge.
std::string local_problem(const std::string& source);

// Why the library failed to open a source within `timeout_s` seconds, for
// the reason (PLAYER_REASON_*) and detail it gave, as a clause.
std::string open_failure(int reason, int detail, int timeout_s);

// The line that says a source cannot be played, for either reason above.
std::string cannot_open(const std::string& label, const std::string& reason);
