// What the host sets on a player: the volume, the start mute, the preload
// limit, the time buffering and the open time-out. Each is a single atomic value, written by
// a host thread and read by the reader and device threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/audio_callback.h"

class PlayerSettings {
  public:
    // The volume's range: 128 plays the samples unchanged, 0 is silence.
    static constexpr int32_t kSilentVolume = 0;
    static constexpr int32_t kFullVolume = 128;
    static constexpr int32_t kDefaultVolume = 64;

    // Clamped to kSilentVolume..kFullVolume.
    void SetVolume(int32_t volume)
    {
        m_volume = volume < kSilentVolume ? kSilentVolume : (volume > kFullVolume ? kFullVolume : volume);
    }
    int32_t Volume() const { return m_volume; }

    // Mixing steps muted after each Play, resume and Seek, clamped to
    // 0..kStartMuteChunks; a new player mutes kStartMuteChunks. Read at each
    // step, so a change takes effect at the next one.
    void SetStartMuteSteps(int32_t steps)
    {
        m_startMuteSteps = steps < 0 ? 0 : (steps > kStartMuteChunks ? kStartMuteChunks : steps);
    }
    int32_t StartMuteSteps() const { return m_startMuteSteps; }

    // 0 = no limit.
    void SetPreloadBufferKB(int32_t kibibytes) { m_preloadBufferKB = kibibytes; }
    int32_t PreloadBufferKB() const { return m_preloadBufferKB; }

    // Taken at the next open.
    void SetTimeBufferingMs(int32_t milliseconds) { m_timeBufferingMs = milliseconds; }
    int32_t TimeBufferingMs() const { return m_timeBufferingMs; }

    void SetOpenTimeoutSec(int32_t seconds) { m_openTimeoutSec = seconds; }
    int32_t OpenTimeoutSec() const { return m_openTimeoutSec; }

  private:
    std::atomic<int32_t> m_volume{kDefaultVolume};
    std::atomic<int32_t> m_startMuteSteps{kStartMuteChunks};
    std::atomic<int32_t> m_preloadBufferKB{1024};
    std::atomic<int32_t> m_timeBufferingMs{2000};
    std::atomic<int32_t> m_openTimeoutSec{20};
};
