// What a test player's callbacks reported, and on which threads, with
// waits for the end of the stream. Thread-safe: callbacks arrive on the
// library's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "velqo_player.h"

namespace velqo_test {

struct StateReport {
    int state;
    std::thread::id thread;
};

class PlayerEvents {
  public:
    // Registers all four callbacks of the player with this recorder.
    void Attach(PlayerHandle player)
    {
        PlayerSetStateCallback(player, &OnState, this);
        PlayerSetEosCallback(player, &OnEos, this);
        PlayerSetPlayTimeCallback(player, &OnPlayTime, this);
        PlayerSetReadTimeCallback(player, &OnReadTime, this);
    }

    std::vector<int> States() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<int> states;
        for (const auto& report : m_states) {
            states.push_back(report.state);
        }
        return states;
    }
    std::vector<StateReport> StateReports() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_states;
    }
    void ClearStates()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_states.clear();
    }
    std::vector<int> PlayTimes() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_playTimes;
    }
    std::vector<int> ReadTimes() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_readTimes;
    }
    int EosCount() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return static_cast<int>(m_eosThreads.size());
    }

    // Waits (generously: this guards against hangs, it measures nothing)
    // until count end-of-stream callbacks have arrived.
    bool WaitForEos(int count = 1, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, limit,
                                  [&] { return static_cast<int>(m_eosThreads.size()) >= count; });
    }

  private:
    static void PLAYER_CALL OnState(PlayerHandle, int state, void* self)
    {
        auto* events = static_cast<PlayerEvents*>(self);
        std::lock_guard<std::mutex> hold(events->m_mutex);
        events->m_states.push_back({state, std::this_thread::get_id()});
        events->m_changed.notify_all();
    }
    static void PLAYER_CALL OnEos(PlayerHandle, void* self)
    {
        auto* events = static_cast<PlayerEvents*>(self);
        std::lock_guard<std::mutex> hold(events->m_mutex);
        events->m_eosThreads.push_back(std::this_thread::get_id());
        events->m_changed.notify_all();
    }
    static void PLAYER_CALL OnPlayTime(PlayerHandle, int ms, void* self)
    {
        auto* events = static_cast<PlayerEvents*>(self);
        std::lock_guard<std::mutex> hold(events->m_mutex);
        events->m_playTimes.push_back(ms);
    }
    static void PLAYER_CALL OnReadTime(PlayerHandle, int ms, void* self)
    {
        auto* events = static_cast<PlayerEvents*>(self);
        std::lock_guard<std::mutex> hold(events->m_mutex);
        events->m_readTimes.push_back(ms);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<StateReport> m_states;
    std::vector<int> m_playTimes;
    std::vector<int> m_readTimes;
    std::vector<std::thread::id> m_eosThreads;
};

// SDL's dummy driver consumes audio in real time: for tests that must catch
// a player while it plays.
inline void UseDummyAudio()
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

inline PlayerHandle CreatePlayer()
{
    PlayerHandle player = nullptr;
    PlayerCreateHandle(&player);
    return player;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace velqo_test
