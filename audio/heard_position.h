// Where in the source the sample is that the device plays now. The device
// callback records each buffer it fills (the source position of its first
// sample, how many frames of the source it holds, when it was filled); a
// reading finds the buffer the device is playing at that moment, the
// driver's buffering after the callback taken off, and the sample in it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/lock.h"
#include "platform/thread_safety.h"

class HeardPosition {
  public:
    // The device's thread, at the start of a callback: the generation to
    // hand back with the buffer, so that a buffer filled across a Reset is
    // dropped. Takes no lock: the callback takes this class's lock once, to
    // record its buffer.
    uint32_t Generation() const { return m_generation.load(); }

    // The device's thread, once the buffer is filled: filledAtUs is the
    // callback's clock reading (WallClockMicroseconds); after leadFrames of
    // silence the buffer holds sourceFrames frames of the source from startMs
    // on (a buffer without any holds silence, and the position stands).
    void RecordBuffer(uint32_t generation, int64_t filledAtUs, int32_t leadFrames, double startMs,
                      int32_t sourceFrames);

    // What the driver holds after the callback before a sample is heard,
    // judged per driver when the device opens.
    void SetDriverDelayUs(int64_t delayUs);

    // Nothing recorded counts any more and the position is 0: a source
    // opened, a stop, the rewind after the end.
    void Reset();

    // The position heard at nowUs, in milliseconds; 0 until something played
    // since the reset is heard.
    int32_t HeardMs(int64_t nowUs) const;

  private:
    struct Buffer {
        int64_t playsAtUs;
        double startMs;
        int32_t frames;
    };
    // More than the longest driver delay (200 ms) of 23 ms buffers.
    static constexpr int kKeptBuffers = 32;

    mutable PlatformLock m_lock;

    // Guarded by m_lock.
    Buffer m_buffers[kKeptBuffers] GUARDED_BY(m_lock) = {};
    int m_newest GUARDED_BY(m_lock) = 0;
    int m_count GUARDED_BY(m_lock) = 0;
    double m_lastEndMs GUARDED_BY(m_lock) = 0.0; // where the newest buffer's source frames end
    int64_t m_driverDelayUs GUARDED_BY(m_lock) = 0;

    // Changed under m_lock, read without it by Generation().
    std::atomic<uint32_t> m_generation{0};
};
