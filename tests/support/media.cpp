/*
 * Puts ffmpeg command lines together as word lists and runs them to make test files. The input
 * builders supply the source words, which MakeMedia joins with the caller's encoding words through
 * FfmpegCommand. MakeMedia remembers the whole command by path, and runs ffmpeg again when the
 * command differs or the file is gone.
 */
#include "media.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "disk_audio.h"
#include "scratch.h"

namespace velqo_test {

CommandWords FfmpegCommand(std::initializer_list<FfmpegArgs> parts)
{
    CommandWords words = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    for (const FfmpegArgs& part : parts) {
        words.insert(words.end(), part.begin(), part.end());
    }
    return words;
}

FfmpegArgs LavfiInput(const std::string& graph)
{
    return {"-f", "lavfi", "-i", graph};
}

FfmpegArgs ToneInput(double seconds, int rate)
{
    std::ostringstream graph;
    graph << "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=" << rate << ":d=" << seconds;
    return LavfiInput(graph.str());
}

FfmpegArgs PositionSignalInput(double seconds, int framesPerPacket)
{
    std::ostringstream graph;
    // The backslash keeps the comma inside mod from ending the filter. Left is -1 at n = 0, 0 at n
    // = 32768 and 32767/32768 at n = 65535, then starts over.
    graph << "aevalsrc=(mod(n\\,65536)-32768)/32768|0.5+0.3*sin(2*PI*1000*t):s=" << kOutputRate
          << ":n=" << framesPerPacket << ":d=" << seconds;
    return LavfiInput(graph.str());
}

std::string MakeMedia(const std::string& name, const FfmpegArgs& input, const FfmpegArgs& encoding)
{
    static std::mutex mutex;
    static std::map<std::string, CommandWords> made; // by path
    const std::string path = ScratchPath(name);
    if (path.empty()) {
        std::fprintf(stderr, "no scratch directory to make %s in\n", name.c_str());
        return "";
    }
    const CommandWords command =
        FfmpegCommand({{"-y"}, input, encoding, {"-fflags", "+bitexact", "-flags:a", "+bitexact", path}});
    // Held while ffmpeg runs, so two threads never write one path together.
    std::lock_guard<std::mutex> hold(mutex);
    const auto earlier = made.find(path);
    if (earlier != made.end() && earlier->second == command && std::filesystem::exists(path)) {
        return path;
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (!RunCommand(command)) {
        // The failed run may have overwritten the file, so an earlier success must no longer vouch
        // for it.
        made.erase(path);
        return "";
    }
    made[path] = command;
    return path;
}

} // namespace velqo_test
