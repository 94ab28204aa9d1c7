#include "http_input.h"

#include <cstring>

#include "loopback_resolver.h"
#include "play_input.h"
#include "scripted_http_server.h"

namespace velqo_fuzz {
namespace {

// The shortest open time-out: FFmpeg's I/O time-out and the library's
// reconnect attempts are planned from it, so a script that breaks off or
// goes silent costs about a second, not ten.
constexpr int kOpenTimeoutSeconds = 1;
// Long enough for a short body, played unpaced, to reach its end.
constexpr int kPlayWaitMs = 1000;

} // namespace

std::vector<std::string> SplitResponses(const std::string& script)
{
    std::vector<std::string> responses;
    const size_t separatorLength = std::strlen(kResponseSeparator);
    size_t start = 0;
    for (;;) {
        const size_t end = script.find(kResponseSeparator, start);
        responses.push_back(script.substr(start, end - start));
        if (end == std::string::npos) {
            return responses;
        }
        start = end + separatorLength;
    }
}

int PlayOverHttp(const std::string& script, unsigned seekHint)
{
    ScriptedHttpServer server(SplitResponses(script));
    ResolveEveryNameTo(server.Port());
    const int opened = PlaySource("http://127.0.0.1:" + std::to_string(server.Port()) + "/stream", seekHint,
                                  kPlayWaitMs, kOpenTimeoutSeconds);
    ResolveEveryNameTo(0);
    return opened;
}

} // namespace velqo_fuzz
