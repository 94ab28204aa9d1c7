// The device callback's mix: the staging buffer's samples written to the
// device buffer at the client's volume in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes `samples` signed 16-bit native-endian samples of `source` to
// `device` at `volume` (0..128), each as SDL's S16 mix (SDL_MixAudioFormat)
// would leave it in a silent buffer: the source sample times the volume,
// divided by 128 truncating toward zero, saturated to 16 bits (which no
// volume up to 128 reaches from silence). It writes every sample it is
// given, so the device buffer needs no clearing first. The buffers do not
// overlap.
void MixAtVolume(int16_t* device, const int16_t* source, size_t samples, int volume);
