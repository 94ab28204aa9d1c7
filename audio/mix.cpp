#include "audio/mix.h"

#include <cstring>

#include <SDL2/SDL_audio.h>

namespace {

// Samples per block: a constant trip count lets the compiler replace a
// block's loop with vector code whole, which it does even at -O2 (its
// cheapest cost model); the samples after the last full block go one by one.
constexpr size_t kBlockSamples = 64;

// SDL's S16 mix of one sample into silence at a volume below the maximum.
// SDL divides sample * volume by 128 in C, truncating toward zero (an
// arithmetic shift would round negative samples down instead), then clamps
// the sum to 16 bits, which a volume below 128 never reaches: the magnitude
// stays within 32768 * 127 / 128. So: the magnitude, scaled as an unsigned
// 16 x 16 bit product's high half (volumeFactor is volume * 512, at most
// 65024, so (magnitude * volumeFactor) >> 16 is (magnitude * volume) >> 7),
// with the sign put back. Kept in 16-bit lanes, each step is one vector
// instruction for 8 samples on any x86-64 (pmulhuw for the product).
inline int16_t ScaleBelowMaximum(int16_t sample, uint16_t volumeFactor)
{
    const auto sign = static_cast<uint16_t>(sample >> 15); // 0, or all ones for a negative sample
    const auto magnitude = static_cast<uint16_t>((static_cast<uint16_t>(sample) ^ sign) - sign);
    const auto scaled = static_cast<uint16_t>((static_cast<uint32_t>(magnitude) * volumeFactor) >> 16);
    return static_cast<int16_t>(static_cast<uint16_t>((scaled ^ sign) - sign));
}

} // namespace

void MixAtVolume(int16_t* __restrict device, const int16_t* __restrict source, size_t samples, int volume)
{
    if (volume <= 0) {
        // SDL leaves the silent buffer as it is.
        std::memset(device, 0, samples * sizeof(int16_t));
        return;
    }
    if (volume >= SDL_MIX_MAXVOLUME) {
        std::memcpy(device, source, samples * sizeof(int16_t));
        return;
    }
    const auto volumeFactor = static_cast<uint16_t>(volume * (65536 / SDL_MIX_MAXVOLUME));
    size_t done = 0;
    for (; done + kBlockSamples <= samples; done += kBlockSamples) {
        for (size_t i = done; i < done + kBlockSamples; ++i) {
            device[i] = ScaleBelowMaximum(source[i], volumeFactor);
        }
    }
    for (; done < samples; ++done) {
        device[done] = ScaleBelowMaximum(source[done], volumeFactor);
    }
}
