#include "disk_audio.h"

#include "scratch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace velqo_test {

void UseDiskAudio(const std::string& outFile, int delayMs) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", outFile.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
}

namespace {

std::vector<int16_t> SamplesFromBytes(const std::vector<unsigned char>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Little-endian on disk, whatever the host's byte order.
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return samples;
}

// Largest |output[outBase + i] - reference[refBase + i]| for i < length;
// stops early once it reaches giveUpAt (the caller only wants smaller ones).
int MaxAbsDiff(const std::vector<int16_t>& output, size_t outBase, const std::vector<int16_t>& reference,
               size_t refBase, size_t length, int giveUpAt = std::numeric_limits<int>::max()) {
    int worst = 0;
    for (size_t i = 0; i < length; ++i) {
        int diff = std::abs(static_cast<int>(output[outBase + i]) - static_cast<int>(reference[refBase + i]));
        if (diff > worst) {
            worst = diff;
            if (worst >= giveUpAt) {
                break;
            }
        }
    }
    return worst;
}

size_t Overlap(const std::vector<int16_t>& output, size_t outBase, const std::vector<int16_t>& reference,
               size_t refBase) {
    if (outBase >= output.size() || refBase >= reference.size()) {
        return 0;
    }
    return std::min(output.size() - outBase, reference.size() - refBase);
}

// Tries candidate offsets from searchFrom to searchTo (one stereo frame at a
// time). slideOutput says which side the candidate offset moves: the output
// (reference fixed at 0) or the reference (output fixed at outputStart).
Alignment Align(const std::vector<int16_t>& output, size_t outputStart, const std::vector<int16_t>& reference,
                size_t searchFrom, size_t searchTo, size_t probeSamples, size_t compareSamples, bool slideOutput) {
    Alignment best;
    int bestDiff = std::numeric_limits<int>::max();
    size_t first = searchFrom + (searchFrom % 2);  // stay on a frame boundary
    for (size_t candidate = first; candidate <= searchTo; candidate += 2) {
        size_t outBase = slideOutput ? candidate : outputStart;
        size_t refBase = slideOutput ? 0 : candidate;
        // The overlap only shrinks as the candidate grows.
        if (Overlap(output, outBase, reference, refBase) < probeSamples) {
            break;
        }
        int diff = MaxAbsDiff(output, outBase, reference, refBase, probeSamples, bestDiff);
        if (diff < bestDiff) {
            bestDiff = diff;
            best.found = true;
            best.offset = candidate;
            if (diff == 0) {
                break;  // cannot do better
            }
        }
        if (searchTo - candidate < 2) {
            break;  // the next step would pass searchTo (or wrap around)
        }
    }
    if (!best.found) {
        return best;
    }
    size_t outBase = slideOutput ? best.offset : outputStart;
    size_t refBase = slideOutput ? 0 : best.offset;
    size_t length = Overlap(output, outBase, reference, refBase);
    if (compareSamples != 0) {
        length = std::min(length, compareSamples);
    }
    best.compared = length;
    best.maxAbsDiff = MaxAbsDiff(output, outBase, reference, refBase, length);
    return best;
}

}  // namespace

std::vector<int16_t> ReadPcmS16(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return {};
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return SamplesFromBytes(bytes);
}

std::vector<int16_t> FfmpegReferencePcm(const std::string& source, int startMs) {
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

size_t FirstNonZero(const std::vector<int16_t>& samples) {
    auto it = std::find_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    return static_cast<size_t>(it - samples.begin());
}

Alignment FindReferenceInOutput(const std::vector<int16_t>& output, const std::vector<int16_t>& reference,
                                size_t searchFrom, size_t searchTo, size_t probeSamples, size_t compareSamples) {
    return Align(output, 0, reference, searchFrom, searchTo, probeSamples, compareSamples, true);
}

Alignment FindOutputInReference(const std::vector<int16_t>& output, size_t outputStart,
                                const std::vector<int16_t>& reference, size_t searchFrom, size_t searchTo,
                                size_t probeSamples, size_t compareSamples) {
    return Align(output, outputStart, reference, searchFrom, searchTo, probeSamples, compareSamples, false);
}

}  // namespace velqo_test
