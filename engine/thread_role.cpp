/*
 * Keeps one player pointer per thread, so reads and writes need no lock.
 */
#include "engine/thread_role.h"

namespace {
thread_local CPlayerContext* t_readerPlayer = nullptr;
} // namespace

CPlayerContext* ReaderThreadPlayer()
{
    return t_readerPlayer;
}

void SetReaderThreadPlayer(CPlayerContext* player)
{
    t_readerPlayer = player;
}
