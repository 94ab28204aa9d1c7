// The audio device's callback: fills each device buffer from the staging
// buffer at the client's volume, asking the decoder stage for the next frame
// whenever the staging buffer is used up.
#pragma once

#include <cstdint>

#include <SDL2/SDL_stdinc.h>

// After Play or Seek at most this many chunks are mixed silent: what a new
// player mutes, and the most a host may ask for.
constexpr int32_t kStartMuteChunks = 30;

// Forgets what the staging buffer holds, so that nothing of an earlier
// source is mixed for the next one. Only while no device callback runs (a
// newly opened device, still paused).
void ForgetStagedAudio();

// userdata is the DeviceClient that opened the device.
void AudioCallback(void* userdata, Uint8* stream, int length);
