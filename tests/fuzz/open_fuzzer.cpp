// libFuzzer target: each input is written to a file, opened through
// PlayerOpen and played to its end (or for at most 2 s) on SDL's disk
// driver, unpaced, then closed. Build and run it with tests/fuzz/run-fuzz-smoke.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "disk_audio.h"
#include "play_input.h"
#include "scratch.h"

namespace {
std::string g_inputPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velqo_test::UseDiskAudio("/dev/null");
    g_inputPath = velqo_test::ScratchPath("fuzz-input");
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
    velqo_fuzz::PlaySource(g_inputPath, size > 0 ? data[size - 1] : 0u);
    std::remove(g_inputPath.c_str());
    return 0;
}
