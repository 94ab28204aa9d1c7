// The players constructed and not yet torn down, wherever they are: a
// teardown handed to a player's own thread counts until it is done. The
// library's unload waits until there are none.
#pragma once

#include "platform/condition.h"
#include "platform/lock.h"
#include "platform/thread_safety.h"

class LivePlayers {
  public:
    void Add();
    // The last one gone wakes WaitUntilNone.
    void Remove();
    void WaitUntilNone();

    // Guards who owns each transport lock and which transport lock each
    // thread waits for (engine/transport_guard.cpp), so that a wait that
    // would close a circle of them is seen by the thread that closes it.
    // Nothing else is taken under it.
    PlatformLock& TransportWaitsLock() { return m_transportWaits; }

  private:
    PlatformLock m_transportWaits;
    PlatformLock m_lock;
    PlatformCondition m_lastGone;
    int m_count GUARDED_BY(m_lock) = 0;
};

// Makes players the list that every player counts itself in. The library's
// life owner holds the one list and hands it over as the library is loaded.
void UseLivePlayers(LivePlayers& players);
// The list handed over.
LivePlayers& TheLivePlayers();
