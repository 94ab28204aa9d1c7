/*
 * Keeps the host's callbacks and calls them, copying each pair under the callback lock and calling
 * it after the lock is released. Reports of play time, buffering and a next source being heard
 * also pass a gate under the report lock: they look at quit, then mark themselves in flight. A
 * stop that has raised quit can therefore shut out new ones and wait for the running one through
 * QuietPlayTimeReports. The remaining reports have no such gate.
 */
#include "engine/host_reports.h"

#include "engine/host_call.h"

// Like the other setters, this does not wait for a call under way: a report that has already
// copied the old pair may still call it after this returns.
void HostReports::SetPlayTimeCallback(PlayerTimeCallback function, void* userData)
{
    m_playTimeCallback.Set(m_callbackLock, function, userData);
}

void HostReports::SetReadTimeCallback(PlayerTimeCallback function, void* userData)
{
    m_readTimeCallback.Set(m_callbackLock, function, userData);
}

void HostReports::SetEosCallback(PlayerEosCallback function, void* userData)
{
    m_eosCallback.Set(m_callbackLock, function, userData);
}

void HostReports::SetStateCallback(PlayerStateCallback function, void* userData)
{
    m_stateCallback.Set(m_callbackLock, function, userData);
}

void HostReports::SetMetadataCallback(PlayerMetadataCallback function, void* userData)
{
    m_metadataCallback.Set(m_callbackLock, function, userData);
}

void HostReports::SetBufferingCallback(PlayerBufferingCallback function, void* userData)
{
    m_bufferingCallback.Set(m_callbackLock, function, userData);
}

void HostReports::SetNextSourceCallback(PlayerNextSourceCallback function, void* userData)
{
    m_nextSourceCallback.Set(m_callbackLock, function, userData);
}

// The answer holds only for this moment, so ReportMetadata looks at the slot again for itself.
bool HostReports::HasMetadataCallback() const
{
    return m_metadataCallback.Get(m_callbackLock).function != nullptr;
}

void HostReports::ReportMetadata(const char* key, const char* value)
{
    // The lock is free again before the host's function runs, so that function may itself set a
    // callback.
    const auto callback = m_metadataCallback.Get(m_callbackLock);
    if (callback.function != nullptr) {
        CallHostCallback(callback.function, m_playerHandle.load(), key, value, callback.userData);
    }
}

void HostReports::ReportState(int32_t state)
{
    const auto callback = m_stateCallback.Get(m_callbackLock);
    if (callback.function != nullptr) {
        CallHostCallback(callback.function, m_playerHandle.load(), state, callback.userData);
    }
}

void HostReports::ReportReadTime(int32_t milliseconds)
{
    const auto callback = m_readTimeCallback.Get(m_callbackLock);
    if (callback.function != nullptr) {
        CallHostCallback(callback.function, m_playerHandle.load(), milliseconds, callback.userData);
    }
}

EosNotice HostReports::EndOfStreamNotice()
{
    // The function may be null here; whoever tells the end checks it before calling.
    const auto callback = m_eosCallback.Get(m_callbackLock);
    return EosNotice{callback.function, m_playerHandle.load(), callback.userData};
}

bool HostReports::ReportPlayTime(int32_t milliseconds, const std::atomic<int32_t>& quit,
                                 const std::atomic<uint32_t>& sourceGeneration)
{
    const auto callback = m_playTimeCallback.Get(m_callbackLock);
    {
        // The look at quit and the raising of the flag share one hold of the lock. A stop that
        // takes the lock after raising quit thus finds either a report marked in flight or none
        // that can still begin.
        ScopedLock hold(m_reportLock);
        if (quit != 0) {
            return true; // a stop has begun: the position stays 0, no more reports
        }
        // Stored before the callback is looked at, so the position moves on for a host that set
        // none.
        m_playTimeMs = milliseconds;
        if (callback.function == nullptr) {
            return true;
        }
        m_reportInFlight = true;
    }
    return RunDeviceReport(sourceGeneration, [&] {
        CallHostCallback(callback.function, m_playerHandle.load(), milliseconds, callback.userData);
    });
}

bool HostReports::ReportBuffering(int32_t waiting, const std::atomic<int32_t>& quit,
                                  const std::atomic<uint32_t>& sourceGeneration)
{
    const auto callback = m_bufferingCallback.Get(m_callbackLock);
    {
        ScopedLock hold(m_reportLock);
        if (quit != 0 || callback.function == nullptr) {
            return true;
        }
        m_reportInFlight = true;
    }
    return RunDeviceReport(sourceGeneration, [&] {
        CallHostCallback(callback.function, m_playerHandle.load(), waiting, callback.userData);
    });
}

bool HostReports::ReportNextSourceHeard(const std::atomic<int32_t>& quit,
                                        const std::atomic<uint32_t>& sourceGeneration)
{
    const auto callback = m_nextSourceCallback.Get(m_callbackLock);
    {
        ScopedLock hold(m_reportLock);
        if (quit != 0 || callback.function == nullptr) {
            return true;
        }
        m_reportInFlight = true;
    }
    return RunDeviceReport(sourceGeneration, [&] {
        // Success and failure go through the same callback: this one passes PLAYER_OK and no
        // reason, ReportNextSourceFailed an error and its reason.
        CallHostCallback(callback.function, m_playerHandle.load(), PLAYER_OK, PLAYER_REASON_NONE,
                         callback.userData);
    });
}

// Neither looks at quit nor marks itself in flight, so QuietPlayTimeReports does not wait for it.
void HostReports::ReportNextSourceFailed(FailureReason failure)
{
    const auto callback = m_nextSourceCallback.Get(m_callbackLock);
    if (callback.function != nullptr) {
        CallHostCallback(callback.function, m_playerHandle.load(), PLAYER_ERR_MEDIA, failure.reason,
                         callback.userData);
    }
}

// Runs a report whose caller has already raised m_reportInFlight, and lowers the flag afterwards.
// The result tells whether the source is still the same: a generation of 7 before the callback and
// 8 after it gives false, so the caller can tell that the source changed while the host's function
// ran.
template <typename Report>
bool HostReports::RunDeviceReport(const std::atomic<uint32_t>& sourceGeneration, Report report)
{
    const uint32_t generation = sourceGeneration.load();
    report();
    // Only a waiting stop needs the lock and the wake-up; it counts itself
    // in before it looks at the flag, so one of the two sees the other.
    m_reportInFlight = false;
    if (m_reportWaiters.load() > 0) {
        // Notifying under the lock keeps the wake-up from falling between a waiter's look at the
        // flag and its wait.
        ScopedLock hold(m_reportLock);
        m_reportDone.NotifyAll();
    }
    return generation == sourceGeneration.load();
}

// Quit must be raised before this call, or a new report could begin right after it. The wait must
// not be asked for from inside a gated callback: the flag falls only once that callback returns,
// so the thread would wait for itself.
void HostReports::QuietPlayTimeReports(bool waitForRunningReport)
{
    ScopedLock hold(m_reportLock); // a report past its look at the quit has stored its time
    if (!waitForRunningReport) {
        return;
    }
    ++m_reportWaiters;
    // The flag, not the wake-up, decides: after each wake it is read again under the lock.
    while (m_reportInFlight) {
        m_reportDone.Wait(m_reportLock);
    }
    --m_reportWaiters;
}
