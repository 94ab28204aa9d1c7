// What a test player's callbacks reported, in arrival order and with the
// calling thread, with waits for what a test expects to arrive. Every test
// records a player's callbacks through this one recorder. Thread-safe:
// callbacks arrive on the library's threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velqo_player.h"

namespace velqo_test {

// One callback of one player.
struct PlayerEvent {
    enum class Kind { State, PlayTime, ReadTime, Eos } kind;
    int value;       // the state or the milliseconds; 0 for Eos
    int queriedTime; // PlayTime only: PlayerGetPlayTime inside the callback
    PlayerHandle handle;
    std::thread::id thread;
};

// Records a player's callbacks and runs optional hooks on the callback's own
// thread, outside the recorder's lock, so a hook may call into the library.
// Made by NewRecorder and never freed, so a callback arriving late never
// finds its user value gone.
class Recorder {
  public:
    std::function<void(PlayerHandle, int state)> onState;
    std::function<void(PlayerHandle, int milliseconds)> onPlayTime;

    // Registers all four callbacks of the player with this recorder.
    void Attach(PlayerHandle player)
    {
        PlayerSetStateCallback(player, &OnState, this);
        PlayerSetPlayTimeCallback(player, &OnPlayTime, this);
        PlayerSetReadTimeCallback(player, &OnReadTime, this);
        PlayerSetEosCallback(player, &OnEos, this);
    }
    // Unregisters all four callbacks of the player, so that a player that
    // outlives a recorder's use reports to it no more.
    static void Detach(PlayerHandle player)
    {
        PlayerSetStateCallback(player, nullptr, nullptr);
        PlayerSetPlayTimeCallback(player, nullptr, nullptr);
        PlayerSetReadTimeCallback(player, nullptr, nullptr);
        PlayerSetEosCallback(player, nullptr, nullptr);
    }

    std::vector<PlayerEvent> Events() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    std::vector<PlayerEvent> Events(PlayerEvent::Kind kind) const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<PlayerEvent> picked;
        std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(picked),
                     [kind](const PlayerEvent& event) { return event.kind == kind; });
        return picked;
    }
    // The values of one kind of event: states, or milliseconds.
    std::vector<int> Values(PlayerEvent::Kind kind) const
    {
        std::vector<int> values;
        for (const PlayerEvent& event : Events(kind)) {
            values.push_back(event.value);
        }
        return values;
    }
    std::vector<int> States() const { return Values(PlayerEvent::Kind::State); }
    std::vector<int> PlayTimes() const { return Values(PlayerEvent::Kind::PlayTime); }
    std::vector<int> ReadTimes() const { return Values(PlayerEvent::Kind::ReadTime); }
    size_t Count(PlayerEvent::Kind kind) const { return Events(kind).size(); }
    int EosCount() const { return static_cast<int>(Count(PlayerEvent::Kind::Eos)); }

    // Forgets the state reports so far, for a test that looks at the next
    // ones.
    void ClearStates()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.erase(
            std::remove_if(m_events.begin(), m_events.end(),
                           [](const PlayerEvent& event) { return event.kind == PlayerEvent::Kind::State; }),
            m_events.end());
    }

    // Generous waits: they guard against hangs and measure nothing.
    bool WaitForEos(size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) const
    {
        return WaitForEvent(limit, [this, count] { return CountLocked(PlayerEvent::Kind::Eos) >= count; });
    }
    bool WaitForState(int state, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        return WaitForEvent(limit, [this, state] {
            return std::any_of(m_events.begin(), m_events.end(), [state](const PlayerEvent& event) {
                return event.kind == PlayerEvent::Kind::State && event.value == state;
            });
        });
    }

  private:
    static void PLAYER_CALL OnState(PlayerHandle handle, int state, void* self)
    {
        auto* recorder = static_cast<Recorder*>(self);
        recorder->Add({PlayerEvent::Kind::State, state, 0, handle, std::this_thread::get_id()});
        if (recorder->onState) {
            recorder->onState(handle, state);
        }
    }
    static void PLAYER_CALL OnPlayTime(PlayerHandle handle, int milliseconds, void* self)
    {
        auto* recorder = static_cast<Recorder*>(self);
        int queried = std::numeric_limits<int>::min();
        PlayerGetPlayTime(handle, &queried);
        recorder->Add(
            {PlayerEvent::Kind::PlayTime, milliseconds, queried, handle, std::this_thread::get_id()});
        if (recorder->onPlayTime) {
            recorder->onPlayTime(handle, milliseconds);
        }
    }
    static void PLAYER_CALL OnReadTime(PlayerHandle handle, int milliseconds, void* self)
    {
        static_cast<Recorder*>(self)->Add(
            {PlayerEvent::Kind::ReadTime, milliseconds, 0, handle, std::this_thread::get_id()});
    }
    static void PLAYER_CALL OnEos(PlayerHandle handle, void* self)
    {
        static_cast<Recorder*>(self)->Add({PlayerEvent::Kind::Eos, 0, 0, handle, std::this_thread::get_id()});
    }

    void Add(PlayerEvent event)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    size_t CountLocked(PlayerEvent::Kind kind) const
    {
        return static_cast<size_t>(
            std::count_if(m_events.begin(), m_events.end(),
                          [kind](const PlayerEvent& event) { return event.kind == kind; }));
    }
    template <typename Predicate> bool WaitForEvent(std::chrono::seconds limit, Predicate arrived) const
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, limit, arrived);
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<PlayerEvent> m_events;
};

// A recorder that lives as long as the process.
inline Recorder& NewRecorder()
{
    static std::mutex mutex;
    // Deliberately never destroyed: reachable for the life of the process.
    static auto* kept = new std::vector<std::unique_ptr<Recorder>>();
    std::lock_guard<std::mutex> hold(mutex);
    kept->push_back(std::make_unique<Recorder>());
    return *kept->back();
}

// Waits (generously; it guards against hangs and measures nothing) until
// predicate() holds, looking every 2 ms. Returns whether it did.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
