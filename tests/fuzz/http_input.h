// Plays a script of HTTP responses as a network source: a scripted server
// on 127.0.0.1 answers the library's connections with them, one response
// per connection, in order. Shared by the HTTP fuzz target and by the
// replay of its saved regression inputs.
#pragma once

#include <string>
#include <vector>

namespace velqo_fuzz {

// Separates the responses of a script; a script without it is one response.
constexpr char kResponseSeparator[] = "\n@@next@@\n";

std::vector<std::string> SplitResponses(const std::string& script);

// Opens http://127.0.0.1:PORT/stream, with every host name resolving to the
// server meanwhile, and plays it as PlaySource does with a short open
// time-out. Returns what PlayerOpen answered.
int PlayOverHttp(const std::string& script, unsigned seekHint);

} // namespace velqo_fuzz
