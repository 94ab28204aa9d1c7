#include "api/library_life.h"

#include "platform/exit_handler.h"
#include "platform/forked_child.h"
#include "platform/worker_thread.h"

namespace {
// Made when the library is loaded, so that it outlives the teardowns that the
// unload runs; gone after the unload, when the library's statics go.
LibraryLife g_library;
} // namespace

LibraryLife::LibraryLife()
{
    WatchForForkedChildren();
    UseAudioDevice(m_device);
    UseLivePlayers(m_livePlayers);
}

LibraryLife& LibraryLife::Get()
{
    return g_library;
}

CPlayerGlobalHandleManager* LibraryLife::Registry()
{
    CPlayerGlobalHandleManager* registry = CPlayerGlobalHandleManager::GetInstance();
    // Arranged after the library's statics are made, so that the unload runs
    // before they go.
    if (!m_unloadArranged.load() && !m_unloadArranged.exchange(true)) {
        AddExitHandler(&Unload);
    }
    return registry;
}

void LibraryLife::Unload()
{
    // What a forked child inherited is its parent's (platform/forked_child.h).
    if (InForkedChild()) {
        return;
    }
    // SDL's audio may not be quit now, maybe with the system's loader lock
    // held (audio_device.h); the devices are still closed, by the players'
    // teardowns.
    LeaveAudioRunningAtUnload();
    // Every player still registered is torn down, in ascending handle order.
    CPlayerGlobalHandleManager::GetInstance()->ReleaseAll();
    // No thread of the library may be left running its code. A player
    // destroyed from its own reader or device thread is torn down on the
    // reader or the service thread, and that teardown may start a thread of
    // its own: wait for the players, then end the service thread, then wait
    // for every thread.
    g_library.m_livePlayers.WaitUntilNone();
    EndDeviceServiceAtUnload();
    WaitForWorkerThreads();
    // Last, so that a host callback made by a teardown above still finds the
    // registry.
    CPlayerGlobalHandleManager::DestroyInstance();
}
