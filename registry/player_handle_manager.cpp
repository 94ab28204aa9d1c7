#include "registry/player_handle_manager.h"

#include "audio/audio_device.h"

#include "platform/worker_thread.h"

CPlayerGlobalHandleManager::~CPlayerGlobalHandleManager()
{
    // The library is being unloaded: every player still registered is torn
    // down, and no thread of the library may be left running its code. A
    // player destroyed from its own reader or device thread is torn down
    // there, and that teardown may start a thread of its own: wait for both.
    LeaveAudioRunningAtUnload();
    ReleaseAll();
    WaitUntilNoPlayerLives();
    WaitForWorkerThreads();
}

CPlayerContext* CPlayerGlobalHandleManager::CreateInstance()
{
    return new CPlayerContext();
}

CPlayerGlobalHandleManager::Reference CPlayerGlobalHandleManager::WrapInstance(CPlayerContext* player)
{
    // A deleter without state: the reference's control block then holds no
    // function pointer of its own.
    return Reference(player, [](CPlayerContext* released) { ReleasePlayer(released); });
}
