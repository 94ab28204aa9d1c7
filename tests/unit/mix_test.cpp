#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <SDL2/SDL.h>

#include "audio/mix.h"

namespace {

// Every 16-bit value once, in a seeded random order, then the extremes and
// their neighbours again where the mix's one-at-a-time tail handles them
// (the count is not a multiple of its block).
std::vector<int16_t> EverySampleThenExtremes()
{
    std::vector<int16_t> samples(65536);
    std::iota(samples.begin(), samples.end(), INT16_MIN);
    std::shuffle(samples.begin(), samples.end(), std::mt19937(27));
    const int16_t extremes[] = {INT16_MIN, INT16_MIN + 1, -129, -128, -127, -1, 0, 1, 127, 128, INT16_MAX};
    samples.insert(samples.end(), std::begin(extremes), std::end(extremes));
    return samples;
}

// What SDL's own mix of source at volume leaves in a silent buffer.
std::vector<int16_t> MixedBySdl(const std::vector<int16_t>& source, int volume)
{
    std::vector<int16_t> mixed(source.size(), 0);
    SDL_MixAudioFormat(reinterpret_cast<Uint8*>(mixed.data()), reinterpret_cast<const Uint8*>(source.data()),
                       AUDIO_S16SYS, static_cast<Uint32>(source.size() * sizeof(int16_t)), volume);
    return mixed;
}

TEST(Mix, EqualsSdlsMixIntoSilenceAtEveryVolume)
{
    const std::vector<int16_t> source = EverySampleThenExtremes();
    // One sample in, so that neither buffer starts aligned to a vector.
    std::vector<int16_t> device(source.size() + 1);
    for (int volume = 0; volume <= SDL_MIX_MAXVOLUME; ++volume) {
        std::fill(device.begin(), device.end(), int16_t{0x5a5a}); // what an earlier call left
        const std::vector<int16_t> expected = MixedBySdl(source, volume);
        MixAtVolume(device.data() + 1, source.data(), source.size(), volume);
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), device.begin() + 1);
        ASSERT_EQ(mismatch.first, expected.end())
            << "volume " << volume << ": sample " << source[mismatch.first - expected.begin()] << " mixed as "
            << *mismatch.second << ", SDL mixes it as " << *mismatch.first;
    }
}

// The callback clears only what the mix leaves: the mix writes exactly the
// samples it is given, whatever the count's remainder against its block.
TEST(Mix, WritesExactlyTheSamplesGiven)
{
    const std::vector<int16_t> source(200, int16_t{-1000});
    const size_t counts[] = {0, 1, 63, 64, 65, 128, 199};
    for (size_t count : counts) {
        for (int volume : {0, 1, 64, 127, SDL_MIX_MAXVOLUME}) {
            std::vector<int16_t> device(source.size() + 1, int16_t{0x5a5a});
            MixAtVolume(device.data(), source.data(), count, volume);
            const int16_t written = static_cast<int16_t>(-1000 * volume / SDL_MIX_MAXVOLUME);
            EXPECT_EQ(std::count(device.begin(), device.begin() + count, written), static_cast<long>(count))
                << count << " samples at volume " << volume;
            EXPECT_EQ(std::count(device.begin() + count, device.end(), int16_t{0x5a5a}),
                      static_cast<long>(device.size() - count))
                << count << " samples at volume " << volume;
        }
    }
}

} // namespace
