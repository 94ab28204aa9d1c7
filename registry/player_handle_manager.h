// The registry of this library: handles are opaque pointer-sized values and
// the instances are players.
#pragma once

#include "api/velqo_player.h"
#include "engine/player_context.h"
#include "registry/global_handle_manager.h"

class CPlayerGlobalHandleManager
    : public TGlobalHandleManager<PlayerHandle, CPlayerContext, CPlayerGlobalHandleManager> {
  public:
    CPlayerContext* CreateInstance() override;
    Reference WrapInstance(CPlayerContext* player) override;
};
