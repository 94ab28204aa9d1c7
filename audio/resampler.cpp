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
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const bool sameLayout = av_channel_layout_compare(&layout, &player.m_targetChannelLayout) == 0;
    av_channel_layout_uninit(&layout);
    return !sameLayout || sampleRate != player.m_targetSampleRate;
}

bool EnsureResampler(CPlayerContext& player, AVSampleFormat format, int channels, int sampleRate)
{
    // Beyond the highest rates in use a resampler takes ages to build (a
    // corrupt header can claim a gigahertz): such a source is refused.
    constexpr int kHighestInputRate = 768000;
    if (sampleRate <= 0 || sampleRate > kHighestInputRate || channels <= 0 || channels > kMaxResamplerChannels) {
        FreeResampler(player);
        return false;
    }
    if (player.m_swrCtx != nullptr && player.m_swrInFormat == format &&
        player.m_swrInChannels == channels && player.m_swrInRate == sampleRate) {
        return true;
    }
    FreeResampler(player);

    player.m_resampleBuf = static_cast<uint8_t*>(av_malloc(kResampleBufferBytes));
    if (player.m_resampleBuf == nullptr) {
        return false;
    }
    AVChannelLayout inputLayout{};
    av_channel_layout_default(&inputLayout, channels);
    const int allocated = swr_alloc_set_opts2(&player.m_swrCtx, &player.m_targetChannelLayout,
                                              player.m_targetSampleFormat, player.m_targetSampleRate,
                                              &inputLayout, format, sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inputLayout);
    if (allocated < 0 || player.m_swrCtx == nullptr || swr_init(player.m_swrCtx) < 0) {
        FreeResampler(player);
        return false;
    }
    player.m_swrInFormat = format;
    player.m_swrInChannels = channels;
    player.m_swrInRate = sampleRate;
    return true;
}

void FreeResampler(CPlayerContext& player)
{
    if (player.m_swrCtx != nullptr) {
        swr_free(&player.m_swrCtx);
    }
    if (player.m_resampleBuf != nullptr) {
        av_free(player.m_resampleBuf);
        player.m_resampleBuf = nullptr;
    }
    player.m_swrInFormat = AV_SAMPLE_FMT_NONE;
    player.m_swrInChannels = 0;
    player.m_swrInRate = 0;
}

void ResetResamplerAfterDrain(CPlayerContext& player)
{
    if (player.m_swrNeedsReset.exchange(false) && player.m_swrCtx != nullptr) {
        swr_init(player.m_swrCtx);
    }
}
