#include "audio/resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "engine/player_context.h"

bool NeedsConversion(const CPlayerContext& player, AVSampleFormat format, int channels, int sampleRate)
{
    if (format != player.m_targetSampleFormat) {
        return true;
    }
    // The source's layout is taken to be the default one for its channel
    // count, and the target's is the default one for the target's count: the
    // two are the same exactly when the counts are. Compared as counts, since
    // this runs for every decoded frame.
    return channels != player.m_targetChannels || sampleRate != player.m_targetSampleRate;
}

namespace {

// Beyond the highest rates in use a resampler takes ages to build (a corrupt
// header can claim a gigahertz): such an input is refused.
constexpr int kHighestInputRate = 768000;

bool InRange(int channels, int sampleRate)
{
    return sampleRate > 0 && sampleRate <= kHighestInputRate && channels > 0 &&
           channels <= kMaxResamplerChannels;
}

// One number for an input format; 0 is none.
uint64_t InputKey(AVSampleFormat format, int channels, int sampleRate)
{
    return (static_cast<uint64_t>(format + 1) << 40) | (static_cast<uint64_t>(channels) << 24) |
           static_cast<uint64_t>(sampleRate);
}

SwrContext* BuildResampler(const CPlayerContext& player, uint64_t key)
{
    const auto format = static_cast<AVSampleFormat>(static_cast<int>(key >> 40) - 1);
    const int channels = static_cast<int>((key >> 24) & 0xFFFF);
    const int sampleRate = static_cast<int>(key & 0xFFFFFF);
    AVChannelLayout inputLayout{};
    av_channel_layout_default(&inputLayout, channels);
    AVChannelLayout targetLayout{}; // the call takes layouts it may not change as mutable
    av_channel_layout_copy(&targetLayout, &player.m_targetChannelLayout);
    SwrContext* resampler = nullptr;
    const int allocated =
        swr_alloc_set_opts2(&resampler, &targetLayout, player.m_targetSampleFormat, player.m_targetSampleRate,
                            &inputLayout, format, sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&targetLayout);
    if (allocated < 0 || resampler == nullptr || swr_init(resampler) < 0) {
        swr_free(&resampler);
    }
    return resampler;
}

bool EnsureConversionBuffer(CPlayerContext& player)
{
    if (player.m_resampleBuf == nullptr) {
        player.m_resampleBuf = static_cast<uint8_t*>(av_malloc(kResampleBufferBytes));
    }
    return player.m_resampleBuf != nullptr;
}

void Free(std::atomic<SwrContext*>& slot)
{
    if (SwrContext* resampler = slot.exchange(nullptr)) {
        swr_free(&resampler);
    }
}

} // namespace

bool EnsureResampler(CPlayerContext& player, AVSampleFormat format, int channels, int sampleRate)
{
    FreeResampler(player);
    if (!InRange(channels, sampleRate) || !EnsureConversionBuffer(player)) {
        FreeResampler(player);
        return false;
    }
    const uint64_t key = InputKey(format, channels, sampleRate);
    player.m_swrCtx = BuildResampler(player, key);
    if (player.m_swrCtx == nullptr) {
        FreeResampler(player);
        return false;
    }
    player.m_swrKey = key;
    return true;
}

Conversion ResamplerFor(CPlayerContext& player, AVSampleFormat format, int channels, int sampleRate)
{
    if (!InRange(channels, sampleRate)) {
        return Conversion::Impossible;
    }
    const uint64_t key = InputKey(format, channels, sampleRate);
    if (player.m_swrCtx != nullptr && player.m_swrKey == key) {
        return Conversion::Ready;
    }
    if (player.m_resamplerFailedKey.load() == key) {
        return Conversion::Impossible;
    }
    SwrContext* built = player.m_resamplerBuilt.load();
    if (built != nullptr && player.m_resamplerBuiltKey.load() == key &&
        player.m_resamplerRetired.load() == nullptr &&
        player.m_resamplerBuilt.compare_exchange_strong(built, nullptr)) {
        // The reader frees the one this replaces.
        player.m_resamplerRetired = player.m_swrCtx;
        player.m_swrCtx = built;
        player.m_swrKey = key;
        player.m_resamplerWanted = 0;
        return Conversion::Ready;
    }
    if (player.m_resamplerWanted.exchange(key) != key || built == nullptr) {
        player.WakeReader();
    }
    return Conversion::Pending;
}

bool ResamplerWorkWaiting(const CPlayerContext& player)
{
    const uint64_t wanted = player.m_resamplerWanted.load();
    const bool toBuild =
        wanted != 0 && player.m_resamplerFailedKey.load() != wanted &&
        (player.m_resamplerBuilt.load() == nullptr || player.m_resamplerBuiltKey.load() != wanted);
    return toBuild || player.m_resamplerRetired.load() != nullptr;
}

void DoResamplerWork(CPlayerContext& player)
{
    Free(player.m_resamplerRetired);
    const uint64_t wanted = player.m_resamplerWanted.load();
    SwrContext* built = player.m_resamplerBuilt.load();
    if (wanted == 0 || (built != nullptr && player.m_resamplerBuiltKey.load() == wanted)) {
        return;
    }
    // One the device no longer wants, unless it has just taken it.
    if (built != nullptr && player.m_resamplerBuilt.compare_exchange_strong(built, nullptr)) {
        swr_free(&built);
    }
    if (player.m_resamplerBuilt.load() != nullptr) {
        return;
    }
    SwrContext* resampler = EnsureConversionBuffer(player) ? BuildResampler(player, wanted) : nullptr;
    if (resampler == nullptr) {
        player.m_resamplerFailedKey = wanted; // its frames are dropped
        return;
    }
    // The key first: the device takes the resampler only with its key.
    player.m_resamplerBuiltKey = wanted;
    player.m_resamplerBuilt = resampler;
}

void FreeResampler(CPlayerContext& player)
{
    if (player.m_swrCtx != nullptr) {
        swr_free(&player.m_swrCtx);
    }
    Free(player.m_resamplerBuilt);
    Free(player.m_resamplerRetired);
    if (player.m_resampleBuf != nullptr) {
        av_free(player.m_resampleBuf);
        player.m_resampleBuf = nullptr;
    }
    player.m_swrKey = 0;
    player.m_resamplerWanted = 0;
    player.m_resamplerBuiltKey = 0;
    player.m_resamplerFailedKey = 0;
}

void ResetResamplerAfterDrain(CPlayerContext& player)
{
    if (player.m_swrNeedsReset.exchange(false) && player.m_swrCtx != nullptr) {
        swr_init(player.m_swrCtx);
    }
}
