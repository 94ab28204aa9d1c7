#include "registry/player_handle_manager.h"

#include "platform/worker_thread.h"

CPlayerGlobalHandleManager::~CPlayerGlobalHandleManager()
{
    // The library is being unloaded: every player still registered is torn
    // down, and no thread of the library may be left running its code.
    ReleaseAll();
    WaitForWorkerThreads();
}

CPlayerContext* CPlayerGlobalHandleManager::CreateInstance() { return new CPlayerContext(); }

CPlayerGlobalHandleManager::Reference CPlayerGlobalHandleManager::WrapInstance(CPlayerContext* player)
{
    return Reference(player, &ReleasePlayer);
}
