// The end of the stream, in three steps on three threads, so that the audio
// device's thread only fills buffers:
//   1. the device thread takes the end-of-stream marker, plays out the last
//      samples and then silence until its own buffers have drained, and
//      reports STOPPED (ReportEndPlayedOut);
//   2. the reader thread, woken by that, empties the queue, rewinds the
//      source within a short bound and ends (FinishEndOfStream);
//   3. a short-lived notifier thread calls the host's end-of-stream callback.
// A seek, stop or close that comes first makes the end stale: it is dropped.
// Each step moves the end's phase (end_phase.h), which tells the threads
// where the end stands.
#pragma once

#include "api/velqo_player.h"

// The start record of the notifier thread: copies taken when it starts.
struct EosNotice {
    PlayerEosCallback m_eosCallback;
    PlayerHandle m_playerHandle;
    void* m_eosUserData;
};

// Body of the notifier thread; owns and frees the notice.
void EosThreadProc(void* notice);

// Starts the notifier with a copy of notice; false when no thread could be
// had (the host is then not told by it).
bool StartEndOfStreamNotifier(const EosNotice& notice);

// The reader's way of telling the end, once it has left its player: the
// notifier, or, when no thread can be had, the callback on this thread,
// which no player counts as its own any more.
void TellEndOfStream(const EosNotice& notice);
