// Whether the calling thread is a player's reader thread, so that an
// operation called back from a callback there neither waits for the reader
// itself nor frees the player it still runs for. The audio device's thread
// is told apart by audio/device_thread.h.
#pragma once

class CPlayerContext;

// The player whose reader thread this is, or null.
CPlayerContext* ReaderThreadPlayer();
void SetReaderThreadPlayer(CPlayerContext* player);
