// libFuzzer target: each input is written to a file, opened through
// PlayerOpen and played to its end (or for at most 2 s) on SDL's disk
// driver, unpaced, then closed. Build and run it with tests/fuzz/run-fuzz-smoke.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "play_input.h"

namespace {
std::string g_inputPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velqo_fuzz::UseNullAudio();
    const char* dir = std::getenv("TMPDIR");
    g_inputPath = std::string(dir && *dir ? dir : "/tmp") + "/velqo-fuzz-input-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(g_inputPath.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    if (size > 0) {
        std::fwrite(data, 1, size, file);
    }
    std::fclose(file);
    velqo_fuzz::PlayFile(g_inputPath, size > 0 ? data[size - 1] : 0u);
    std::remove(g_inputPath.c_str());
    return 0;
}
