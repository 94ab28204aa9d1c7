// device_probe.h - tells "this source cannot be opened" apart from "there is
// no audio device", which the library reports alike (PlayerOpen answers
// PLAYER_ERR_MEDIA for both).
//
// How: after an open fails, and before any open has worked in this run, a
// second player opens a source that is certainly fine: a tenth of a second
// of silence that the tool writes as a WAV itself. If even that fails, the
// audio device is at fault. This asks the very library and device that just
// failed, in this process, without changing any SDL setting and without
// re-opening (and maybe waiting again for) the failed source.
#pragma once

// True when a known-good source opens on the audio device (the device then
// works); false when it does not, or the probe file cannot be made.
bool audio_device_works();
