// scoped_player.h - a player destroyed when it goes out of scope, for tests
// to which its destruction is no more than the end of its use. Header only:
// the support library itself calls nothing of the library, which tests that
// load it with dlopen must not link.
#pragma once

#include "player_events.h"
#include "velqo_player.h"

namespace velqo_test {

class ScopedPlayer {
  public:
    ScopedPlayer() : m_handle(CreatePlayer()) {}
    ~ScopedPlayer()
    {
        if (m_handle != nullptr) {
            PlayerDestroyHandle(m_handle);
        }
    }
    ScopedPlayer(const ScopedPlayer&) = delete;
    ScopedPlayer& operator=(const ScopedPlayer&) = delete;

    // The handle; null when no player could be made.
    operator PlayerHandle() const { return m_handle; }

  private:
    const PlayerHandle m_handle;
};

} // namespace velqo_test
