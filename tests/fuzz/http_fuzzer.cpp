// libFuzzer target for the HTTP path: each input is a script of responses
// (status line, headers, body, as raw bytes, split at kResponseSeparator)
// that a server on 127.0.0.1 sends to the library's connections in turn,
// while the player opens the stream, plays it to its end (or for at most
// 1 s) on SDL's disk driver, unpaced, and closes it. Redirects, reconnects
// and resumed ranges each take the next response. Build and run it with
// VELQO_FUZZ_TARGET=http tests/fuzz/run-fuzz-smoke.
#include <cstddef>
#include <cstdint>
#include <string>

#include "disk_audio.h"
#include "http_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velqo_test::UseDiskAudio("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velqo_fuzz::PlayOverHttp(std::string(reinterpret_cast<const char*>(data), size),
                             size > 0 ? data[size - 1] : 0u);
    return 0;
}
