// A test's wait for what another thread brings about: polled up to a limit
// generous enough for a loaded two-core machine, instead of a fixed sleep
// followed by an assertion that holds only when the sleep was long enough.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "player_events.h"

namespace velqo_test {

// Succeeds as soon as holds() is true; fails once limit has passed without
// it, with what seen() tells of the state it found last.
template <typename Holds, typename Seen>
::testing::AssertionResult Eventually(Holds holds, Seen seen,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    if (WaitUntil(holds, limit)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not within " << limit.count() << " ms; last seen: " << seen();
}

} // namespace velqo_test
