// The end of the stream: the decoder stage has taken the end-of-stream
// marker, so the player is stopped (on the audio device's thread) and the
// host is told on a short-lived thread of its own.
#pragma once

#include "api/velqo_player.h"

class CPlayerContext;

// The start record of the notifier thread: copies taken when it starts.
struct EosNotice {
    PlayerEosCallback m_eosCallback;
    PlayerHandle m_playerHandle;
    void* m_eosUserData;
};

// Body of the notifier thread; owns and frees the notice.
void EosThreadProc(void* notice);

// Runs the pending end of stream of the player: Stop, then the notifier.
// The end is dropped as stale when the queue was flushed after the marker
// was taken (a seek or stop came first). Returns true when decoding should
// go on; false when it should yield nothing now (stopped, or the device is
// being closed and the end stays pending).
bool RunEndOfStream(CPlayerContext& player);
