// player_state.h - a player's state as a test reads it. Header only, for
// test code: it checks with GoogleTest that the player answers.
#pragma once

#include <gtest/gtest.h>

#include "velqo_player.h"

namespace velqo_test {

// The player's state; a test failure and -1 when PlayerGetState does not
// answer PLAYER_OK.
inline int StateOf(PlayerHandle player)
{
    int state = -1;
    EXPECT_EQ(PlayerGetState(player, &state), PLAYER_OK);
    return state;
}

} // namespace velqo_test
