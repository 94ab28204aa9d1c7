// The players constructed and not yet torn down, wherever they are: a
// teardown handed to a player's own thread counts until it is done. The
// library's unload waits until there are none.
#pragma once

#include "platform/condition.h"
#include "platform/lock.h"

class LivePlayers {
  public:
    void Add();
    // The last one gone wakes WaitUntilNone.
    void Remove();
    void WaitUntilNone();

  private:
    PlatformLock m_lock;
    PlatformCondition m_lastGone;
    int m_count = 0; // guarded by m_lock
};

// Makes players the list that every player counts itself in. The library's
// life owner holds the one list and hands it over as the library is loaded.
void UseLivePlayers(LivePlayers& players);
// The list handed over.
LivePlayers& TheLivePlayers();
