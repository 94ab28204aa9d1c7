// audio_device_probe.h - tells "there is no audio device" apart from "this
// source cannot be opened", which the library reports alike (PlayerOpen
// answers PLAYER_ERR_MEDIA for both).
//
// How: before the library first opens the device, SDL itself (the same SDL
// the library uses, in this process) is asked to open and close a device of
// the library's format with the driver that SDL_AUDIODRIVER names or SDL
// picks. Asking first, rather than after a failed open, means no failing
// open of the library ever prints ALSA's complaints: only the probe can, and
// it prints to nowhere.
#pragma once

// True when an audio device opens. Asked of SDL on the first call, which
// must come while no player holds the device; later calls give that answer.
bool audio_device_opens();
