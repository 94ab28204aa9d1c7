#include "engine/end_of_stream.h"

#include <new>

#include "engine/host_call.h"
#include "engine/player_context.h"
#include "engine/transport_guard.h"
#include "platform/library_thread.h"

namespace {

void ReportEndOfStream(const EosNotice& notice)
{
    if (notice.m_eosCallback != nullptr) {
        CallHostCallback(notice.m_eosCallback, notice.m_playerHandle, notice.m_eosUserData);
    }
}

} // namespace

void EosThreadProc(void* argument)
{
    auto* notice = static_cast<EosNotice*>(argument);
    ReportEndOfStream(*notice);
    delete notice;
}

bool StartEndOfStreamNotifier(const EosNotice& notice)
{
    auto* copy = new (std::nothrow) EosNotice(notice);
    if (copy != nullptr && StartLibraryThread(&EosThreadProc, copy)) {
        return true;
    }
    delete copy;
    return false;
}

void TellEndOfStream(const EosNotice& notice)
{
    if (!StartEndOfStreamNotifier(notice)) {
        ReportEndOfStream(notice);
    }
}

bool CPlayerContext::ReportEndPlayedOut()
{
    // Never waits: the holder may be a host call blocked on the network.
    TransportGuard guard(*this, TransportWait::TryOnly);
    if (!guard.Held()) {
        return false;
    }
    if (m_packetQueue.FlushCount() != Decoder().m_eosFlushCount || m_quit != 0) {
        return true; // stale: a seek or stop came first, and the end is dropped
    }
    // The device may take the marker before the reader has marked it queued.
    if (m_endPhase.Is(EndPhase::EndRead)) {
        return false;
    }
    // Before the quit: the reader must not take it for a plain quit.
    if (m_endPhase.Move(EndEvent::PlayOut)) {
        m_quit = 1; // nothing more is decoded; the reader finishes the end
        ResetPositions();
        m_rewindPending = true; // the source stands at its end until rewound
        m_lastFailure.Store({m_endReason, 0});
        SetState(PLAYER_STATE_STOPPED);
        WakeReader();
    }
    return true;
}

// A Play or Seek has come after the device played the end out and reported
// STOPPED, before the reader finished that end: the reader reads on instead,
// and the host, told STOPPED, is told of the end from here. Without a thread
// for that, the end stands: the reader finishes it and tells it, and the
// caller's operation answers an error.
bool CPlayerContext::TellEndTakenBack()
{
    if (StartEndOfStreamNotifier(m_reports.EndOfStreamNotice())) {
        m_endPhase.Move(EndEvent::TakenBack);
        return true;
    }
    m_endPhase.Move(EndEvent::TakeBackFailed);
    return false;
}

// Reader thread, once its loop has ended: for a quit, the reader ends; for
// an end played out, it empties the queue, rewinds the source and ends, and
// the host is told; for an end that a Play has taken back meanwhile, it reads
// on.
CPlayerContext::ReaderEnd CPlayerContext::FinishEndOfStream()
{
    if (m_reader.Ending()) {
        // Left for a quit; a Play may be waiting for this thread under the
        // transport lock. Only this thread sets the flag.
        return ReaderEnd::Exit;
    }
    TransportGuard guard(*this);
    if (!guard.Held()) {
        // A stop or close waits for this thread and does the rest itself; the
        // end was reported all the same.
        return m_endPhase.Move(EndEvent::Finish) ? ReaderEnd::ExitAndNotify : ReaderEnd::Exit;
    }
    if (!m_endPhase.Move(EndEvent::Finish)) {
        // No end played out, or a Play or Seek took it back and has it told.
        return m_quit == 0 && !m_cancel.CancelledForGood() ? ReaderEnd::Resume : ReaderEnd::Exit;
    }
    if (m_state == PLAYER_STATE_STOPPED) {
        m_packetQueue.Abort();
        m_packetQueue.Flush();
        ResetDevicePathAfterEnd();
        RewindPromptly();
    }
    // Until it is idle, a Play waits for this reader instead of counting on it.
    m_reader.MarkEnding();
    return ReaderEnd::ExitAndNotify;
}
