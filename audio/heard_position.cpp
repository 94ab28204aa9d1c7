/*
 * Keeps a ring of recently filled buffers with the time each is due to be heard, and answers a
 * position query by searching back from the newest; one lock guards recording, resetting and
 * reading.
 */
#include "audio/heard_position.h"

#include <algorithm>
#include <cmath>

#include "audio/decoder_state.h"

namespace {

constexpr double kFramesPerMs = DecoderState::m_targetSampleRate / 1000.0;

} // namespace

void HeardPosition::RecordBuffer(uint32_t generation, int64_t filledAtUs, int32_t leadFrames, double startMs,
                                 int32_t sourceFrames)
{
    ScopedLock<PlatformLock> hold(m_lock);
    if (generation != m_generation) {
        return;
    }
    m_newest = (m_newest + 1) % kKeptBuffers;
    Buffer& buffer = m_buffers[m_newest];
    buffer.playsAtUs = filledAtUs + m_driverDelayUs;
    if (sourceFrames > 0) {
        // Leading silence postpones the first source sample: 441 frames add about 10000
        // microseconds.
        buffer.playsAtUs += static_cast<int64_t>(leadFrames / kFramesPerMs * 1000.0);
        buffer.startMs = startMs;
        buffer.frames = sourceFrames;
        m_lastEndMs = startMs + sourceFrames / kFramesPerMs;
    } else {
        // With 0 frames the played time is capped at 0, so the position stays at the last end.
        buffer.startMs = m_lastEndMs;
        buffer.frames = 0;
    }
    if (m_count < kKeptBuffers) {
        ++m_count;
    }
}

void HeardPosition::SetDriverDelayUs(int64_t delayUs)
{
    ScopedLock<PlatformLock> hold(m_lock);
    m_driverDelayUs = delayUs;
}

void HeardPosition::Reset()
{
    ScopedLock<PlatformLock> hold(m_lock);
    ++m_generation;
    m_count = 0;
    m_lastEndMs = 0.0;
}

int32_t HeardPosition::HeardMs(int64_t nowUs) const
{
    ScopedLock<PlatformLock> hold(m_lock);
    // The newest buffer whose first sample has reached the listener; its
    // frames follow one another at the output rate from then on.
    for (int back = 0; back < m_count; ++back) {
        // Adding the ring size keeps the index from going negative: newest 0, back 1 gives 31.
        const Buffer& buffer = m_buffers[(m_newest - back + kKeptBuffers) % kKeptBuffers];
        if (buffer.playsAtUs <= nowUs) {
            // Capped at the buffer's length: 1024 frames from 500 ms, begun 30 ms ago, give 523,
            // not 530.
            const double playedMs =
                std::min((nowUs - buffer.playsAtUs) / 1000.0, buffer.frames / kFramesPerMs);
            return static_cast<int32_t>(std::floor(buffer.startMs + playedMs));
        }
    }
    // Nothing played since the reset has been heard yet.
    return 0;
}
