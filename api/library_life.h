// The library's life in one place: what lives for as long as the library is
// loaded, and the unload that ends it, in one order.
//
// The one LibraryLife is made as the library is loaded and holds the audio
// device's state and the list of live players, which it hands to the audio
// and engine layers at once. The registry is made by the first export call,
// which also arranges the unload; the unload then runs from an exit handler,
// when the library is unloaded or the process ends.
#pragma once

#include <atomic>

#include "audio/audio_device.h"
#include "engine/live_players.h"
#include "registry/player_handle_manager.h"

class LibraryLife {
  public:
    LibraryLife();
    LibraryLife(const LibraryLife&) = delete;
    LibraryLife& operator=(const LibraryLife&) = delete;

    // The library's one life.
    static LibraryLife& Get();

    // The process-wide registry, made on the first call, which also arranges
    // the unload. Any thread, several at once.
    CPlayerGlobalHandleManager* Registry();

  private:
    // The exit handler: tears down every player still registered, waits
    // until no thread of the library runs its code, then destroys the
    // registry.
    static void Unload();

    AudioDevice m_device;
    LivePlayers m_livePlayers;
    std::atomic<bool> m_unloadArranged{false};
};
