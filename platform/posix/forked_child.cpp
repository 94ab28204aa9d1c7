/*
 * A fork handler sets one flag, which nothing here clears.
 */
#include "platform/forked_child.h"

#include <pthread.h>

#include <atomic>

namespace {

std::atomic<bool> g_inForkedChild{false};

void MarkForkedChild()
{
    g_inForkedChild = true;
}

} // namespace

void WatchForForkedChildren()
{
    // Null parent handlers leave the parent's flag unchanged.
    pthread_atfork(nullptr, nullptr, &MarkForkedChild);
}

bool InForkedChild()
{
    return g_inForkedChild.load();
}
