#include "registry/player_handle_manager.h"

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
