// Which of the library's own threads the calling thread is, so that an
// operation called back from a callback on one of them neither waits for
// itself nor frees the player it is still running for.
#pragma once

class CPlayerContext;

// The player whose reader thread this is, or null.
CPlayerContext* ReaderThreadPlayer();
void SetReaderThreadPlayer(CPlayerContext* player);

// True on the audio device's thread while it is inside the device callback.
bool OnAudioDeviceThread();
// The player the current device callback is serving, or null.
CPlayerContext* DeviceCallbackPlayer();
void SetDeviceCallbackPlayer(CPlayerContext* player, bool insideCallback);
