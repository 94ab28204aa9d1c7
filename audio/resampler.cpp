#include "audio/resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "audio/device_client.h"

bool NeedsConversion(AVSampleFormat format, int channels, int sampleRate)
{
    if (format != DecoderState::m_targetSampleFormat) {
        return true;
    }
    // The source's layout is taken to be the default one for its channel
    // count, and the target's is the default one for the target's count: the
    // two are the same exactly when the counts are. Compared as counts, since
    // this runs for every decoded frame.
    return channels != DecoderState::m_targetChannels || sampleRate != DecoderState::m_targetSampleRate;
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

SwrContext* BuildResampler(uint64_t key)
{
    const auto format = static_cast<AVSampleFormat>(static_cast<int>(key >> 40) - 1);
    const int channels = static_cast<int>((key >> 24) & 0xFFFF);
    const int sampleRate = static_cast<int>(key & 0xFFFFFF);
    AVChannelLayout inputLayout{};
    av_channel_layout_default(&inputLayout, channels);
    AVChannelLayout targetLayout{};
    av_channel_layout_default(&targetLayout, DecoderState::m_targetChannels);
    SwrContext* resampler = nullptr;
    const int allocated =
        swr_alloc_set_opts2(&resampler, &targetLayout, DecoderState::m_targetSampleFormat,
                            DecoderState::m_targetSampleRate, &inputLayout, format, sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    av_channel_layout_uninit(&targetLayout);
    if (allocated < 0 || resampler == nullptr || swr_init(resampler) < 0) {
        swr_free(&resampler);
    }
    return resampler;
}

bool EnsureConversionBuffer(DecoderState& decoder)
{
    if (decoder.m_resampleBuf == nullptr) {
        decoder.m_resampleBuf = static_cast<uint8_t*>(av_malloc(kResampleBufferBytes));
    }
    return decoder.m_resampleBuf != nullptr;
}

void Free(std::atomic<SwrContext*>& slot)
{
    if (SwrContext* resampler = slot.exchange(nullptr)) {
        swr_free(&resampler);
    }
}

} // namespace

bool EnsureResampler(DecoderState& decoder, AVSampleFormat format, int channels, int sampleRate)
{
    FreeResampler(decoder);
    if (!InRange(channels, sampleRate) || !EnsureConversionBuffer(decoder)) {
        FreeResampler(decoder);
        return false;
    }
    const uint64_t key = InputKey(format, channels, sampleRate);
    decoder.m_swrCtx = BuildResampler(key);
    if (decoder.m_swrCtx == nullptr) {
        FreeResampler(decoder);
        return false;
    }
    decoder.m_swrKey = key;
    return true;
}

Conversion ResamplerFor(DeviceClient& client, AVSampleFormat format, int channels, int sampleRate)
{
    DecoderState& decoder = client.Decoder();
    if (!InRange(channels, sampleRate)) {
        return Conversion::Impossible;
    }
    const uint64_t key = InputKey(format, channels, sampleRate);
    if (decoder.m_swrCtx != nullptr && decoder.m_swrKey == key) {
        return Conversion::Ready;
    }
    if (decoder.m_resamplerFailedKey.load() == key) {
        return Conversion::Impossible;
    }
    SwrContext* built = decoder.m_resamplerBuilt.load();
    if (built != nullptr && decoder.m_resamplerBuiltKey.load() == key &&
        decoder.m_resamplerRetired.load() == nullptr &&
        decoder.m_resamplerBuilt.compare_exchange_strong(built, nullptr)) {
        // The reader frees the one this replaces.
        decoder.m_resamplerRetired = decoder.m_swrCtx;
        decoder.m_swrCtx = built;
        decoder.m_swrKey = key;
        decoder.m_resamplerWanted = 0;
        return Conversion::Ready;
    }
    if (decoder.m_resamplerWanted.exchange(key) != key || built == nullptr) {
        client.WakeReader();
    }
    return Conversion::Pending;
}

bool ResamplerWorkWaiting(const DecoderState& decoder)
{
    const uint64_t wanted = decoder.m_resamplerWanted.load();
    const bool toBuild =
        wanted != 0 && decoder.m_resamplerFailedKey.load() != wanted &&
        (decoder.m_resamplerBuilt.load() == nullptr || decoder.m_resamplerBuiltKey.load() != wanted);
    return toBuild || decoder.m_resamplerRetired.load() != nullptr;
}

void DoResamplerWork(DecoderState& decoder)
{
    Free(decoder.m_resamplerRetired);
    const uint64_t wanted = decoder.m_resamplerWanted.load();
    SwrContext* built = decoder.m_resamplerBuilt.load();
    if (wanted == 0 || (built != nullptr && decoder.m_resamplerBuiltKey.load() == wanted)) {
        return;
    }
    // One the device no longer wants, unless it has just taken it.
    if (built != nullptr && decoder.m_resamplerBuilt.compare_exchange_strong(built, nullptr)) {
        swr_free(&built);
    }
    if (decoder.m_resamplerBuilt.load() != nullptr) {
        return;
    }
    SwrContext* resampler = EnsureConversionBuffer(decoder) ? BuildResampler(wanted) : nullptr;
    if (resampler == nullptr) {
        decoder.m_resamplerFailedKey = wanted; // its frames are dropped
        return;
    }
    // The key first: the device takes the resampler only with its key.
    decoder.m_resamplerBuiltKey = wanted;
    decoder.m_resamplerBuilt = resampler;
}

void FreeResampler(DecoderState& decoder)
{
    if (decoder.m_swrCtx != nullptr) {
        swr_free(&decoder.m_swrCtx);
    }
    Free(decoder.m_resamplerBuilt);
    Free(decoder.m_resamplerRetired);
    if (decoder.m_resampleBuf != nullptr) {
        av_free(decoder.m_resampleBuf);
        decoder.m_resampleBuf = nullptr;
    }
    decoder.m_swrKey = 0;
    decoder.m_resamplerWanted = 0;
    decoder.m_resamplerBuiltKey = 0;
    decoder.m_resamplerFailedKey = 0;
}

void ResetResamplerAfterDrain(DecoderState& decoder)
{
    if (decoder.m_swrNeedsReset.exchange(false) && decoder.m_swrCtx != nullptr) {
        swr_init(decoder.m_swrCtx);
    }
}
