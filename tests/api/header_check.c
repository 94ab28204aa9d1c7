/* Compiled as C99: the public header must be usable from C. */
#include "velqo_player.h"

static void PLAYER_CALL OnState(PlayerHandle handle, int state, void* userData)
{
    (void)handle;
    (void)state;
    (void)userData;
}

int CallFromC(void)
{
    int state = 0;
    if (PlayerSetStateCallback((PlayerHandle)0, OnState, 0) != PLAYER_ERR_HANDLE) {
        return 1;
    }
    return PlayerGetState((PlayerHandle)0, &state);
}
