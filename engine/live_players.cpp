#include "engine/live_players.h"

namespace {
// Written once, as the library is loaded, before any player is made.
LivePlayers* g_livePlayers = nullptr;
} // namespace

void LivePlayers::Add()
{
    ScopedLock hold(m_lock);
    ++m_count;
}

void LivePlayers::Remove()
{
    ScopedLock hold(m_lock);
    if (--m_count == 0) {
        m_lastGone.NotifyAll();
    }
}

void LivePlayers::WaitUntilNone()
{
    ScopedLock hold(m_lock);
    while (m_count > 0) {
        m_lastGone.Wait(m_lock);
    }
}

void UseLivePlayers(LivePlayers& players)
{
    g_livePlayers = &players;
}

LivePlayers& TheLivePlayers()
{
    return *g_livePlayers;
}
