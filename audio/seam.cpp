#include "audio/seam.h"

#include <utility>

#include "audio/decoder_stage.h"

namespace {

// What makes a decoder the decoder of one source; the rest of the state
// (the packet and frame in progress, the start mute, the end) belongs to the
// device path and stays.
void ExchangeSourceDecoders(DecoderState& first, DecoderState& second)
{
    std::swap(first.m_codecCtx, second.m_codecCtx);
    std::swap(first.m_codec, second.m_codec);
    std::swap(first.m_timeBase, second.m_timeBase);
    std::swap(first.m_startTicks, second.m_startTicks);
    std::swap(first.m_swrCtx, second.m_swrCtx);
    std::swap(first.m_resampleBuf, second.m_resampleBuf);
    std::swap(first.m_swrKey, second.m_swrKey);
}

} // namespace

SeamHandOver::~SeamHandOver()
{
    Release();
}

void SeamHandOver::Release()
{
    FreeSeamDecoder(m_offered.exchange(nullptr));
    FreeSeamDecoder(m_retired.exchange(nullptr));
}

bool SeamHandOver::Cross(DecoderState& current)
{
    DecoderState* next = m_offered.exchange(nullptr);
    if (next == nullptr) {
        return false;
    }
    ExchangeSourceDecoders(current, *next);
    // The drained resampler left with the decoder it belonged to.
    current.m_swrNeedsReset = false;
    FreeSeamDecoder(m_retired.exchange(next)); // never one left: the reader frees each before the next seam
    return true;
}

void FreeSeamDecoder(DecoderState* decoder)
{
    if (decoder != nullptr) {
        ReleaseDecoder(*decoder);
        delete decoder;
    }
}
