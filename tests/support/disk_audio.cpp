#include "disk_audio.h"

#include "scratch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velqo_test {

void UseDiskAudio(const std::string& outFile, int delayMs)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", outFile.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
}

namespace {

std::vector<int16_t> SamplesFromBytes(const std::vector<unsigned char>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Little-endian on disk, whatever the host's byte order.
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return samples;
}

} // namespace

std::vector<int16_t> ReadPcmS16(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return SamplesFromBytes(bytes);
}

std::vector<int16_t> FfmpegReferencePcm(const std::string& source, int startMs)
{
    std::string command = "ffmpeg -nostdin -loglevel error";
    if (startMs > 0) {
        char seek[32];
        std::snprintf(seek, sizeof seek, " -ss %d.%03d", startMs / 1000, startMs % 1000);
        command += seek;
    }
    command += " -i " + ShellQuote(source) + " -f s16le -ac 2 -ar 44100 -";

    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    if (pclose(pipe) != 0) {
        return {};
    }
    return SamplesFromBytes(bytes);
}

size_t FirstNonZero(const std::vector<int16_t>& samples)
{
    auto it = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    return static_cast<size_t>(it - samples.begin());
}

} // namespace velqo_test
