// What a player tells its host: the callbacks with their user values,
// the handle they carry, and the play time last reported.
//
// Threads and guards:
//   - Each callback is replaced by a host thread and read by whichever
//     thread reports, as one pair under m_callbackLock.
//   - The play time is reported on the audio device's thread, the read time
//     on the reader thread, the state on the thread that changes it, and the
//     end of the stream on a notifier thread of its own.
//   - A stop waits, holding no lock of the player, until a play-time
//     callback that is running has returned (m_reportLock, m_reportDone).
#pragma once

#include <atomic>
#include <cstdint>

#include "api/velqo_player.h"
#include "engine/callback_slot.h"
#include "engine/end_of_stream.h"
#include "engine/last_failure.h"
#include "platform/condition.h"
#include "platform/lock.h"

class HostReports {
  public:
    HostReports() = default;
    HostReports(const HostReports&) = delete;
    HostReports& operator=(const HostReports&) = delete;

    // The handle every callback carries (set by PlayerCreateHandle).
    void SetHandle(PlayerHandle handle) { m_playerHandle = handle; }

    void SetPlayTimeCallback(PlayerTimeCallback function, void* userData);
    void SetReadTimeCallback(PlayerTimeCallback function, void* userData);
    void SetEosCallback(PlayerEosCallback function, void* userData);
    void SetStateCallback(PlayerStateCallback function, void* userData);
    void SetMetadataCallback(PlayerMetadataCallback function, void* userData);
    void SetBufferingCallback(PlayerBufferingCallback function, void* userData);
    void SetNextSourceCallback(PlayerNextSourceCallback function, void* userData);
    // A metadata callback is registered: an open asks for ICY metadata.
    bool HasMetadataCallback() const;

    // Tells the state callback, on the calling thread.
    void ReportState(int32_t state);
    // Tells the read-time callback, on the reader thread.
    void ReportReadTime(int32_t milliseconds);
    // Tells the metadata callback, on the reader thread.
    void ReportMetadata(const char* key, const char* value);
    // The end-of-stream callback as of now, for the notifier thread.
    EosNotice EndOfStreamNotice();

    // The play time last reported, in milliseconds.
    int32_t PlayTimeMs() const { return m_playTimeMs; }
    // A stop or a new source: the position is back at 0.
    void ResetPlayTime() { m_playTimeMs = 0; }

    // Device thread: stores the play time and tells the play-time callback,
    // unless quit is raised (a stop has begun). True when no callback ran,
    // or when sourceGeneration had not moved on when it returned: the
    // callback then neither closed nor replaced the source.
    bool ReportPlayTime(int32_t milliseconds, const std::atomic<int32_t>& quit,
                        const std::atomic<uint32_t>& sourceGeneration);
    // Device thread: tells the buffering callback that playback has started
    // (waiting 1) or stopped (0) waiting for data, as ReportPlayTime tells
    // the play time: a stop waits for it too, and the answer is the same.
    bool ReportBuffering(int32_t waiting, const std::atomic<int32_t>& quit,
                         const std::atomic<uint32_t>& sourceGeneration);
    // Device thread: tells the next-source callback that the next source is
    // heard, as ReportPlayTime tells the play time.
    bool ReportNextSourceHeard(const std::atomic<int32_t>& quit,
                               const std::atomic<uint32_t>& sourceGeneration);
    // Reader thread: tells the next-source callback why the next source
    // could not be opened.
    void ReportNextSourceFailed(FailureReason failure);
    // The caller has raised the quit that ReportPlayTime looks at. A report
    // past its look has stored its time when this returns; with
    // waitForRunningReport, a play-time callback that is running has also
    // returned.
    void QuietPlayTimeReports(bool waitForRunningReport);

  private:
    std::atomic<PlayerHandle> m_playerHandle{nullptr};
    mutable SpinningLock m_callbackLock{kCallbackLockSpinCount};
    CallbackSlot<PlayerTimeCallback> m_playTimeCallback;
    CallbackSlot<PlayerTimeCallback> m_readTimeCallback;
    CallbackSlot<PlayerEosCallback> m_eosCallback;
    CallbackSlot<PlayerStateCallback> m_stateCallback;
    CallbackSlot<PlayerMetadataCallback> m_metadataCallback;
    CallbackSlot<PlayerBufferingCallback> m_bufferingCallback;
    CallbackSlot<PlayerNextSourceCallback> m_nextSourceCallback;

    // Runs a device thread's report marked in flight (set under
    // m_reportLock by the caller), then wakes a stop waiting for it. True
    // when sourceGeneration had not moved on when it returned.
    template <typename Report>
    bool RunDeviceReport(const std::atomic<uint32_t>& sourceGeneration, Report report);

    // Stored by the device thread's reports under m_reportLock, which a stop
    // takes after raising the quit before it resets the position.
    std::atomic<int32_t> m_playTimeMs{0};

    // A play-time callback is running on the device thread; a stop waits
    // for it to return so that none arrives after the stop.
    PlatformLock m_reportLock;
    PlatformCondition m_reportDone;
    std::atomic<int> m_reportWaiters{0};       // changed under m_reportLock
    std::atomic<bool> m_reportInFlight{false}; // set under m_reportLock
};
