// audio_device_probe.h - tells "there is no audio device" apart from "this
// source cannot be opened", which the library reports alike (PlayerOpen
// answers PLAYER_ERR_MEDIA for both).
//
// How: once an open of the library has failed before any succeeded, SDL
// itself (the same SDL the library uses, in this process) is asked to open
// and close a device of the library's format with the driver that
// SDL_AUDIODRIVER names or SDL picks. Asked only then, the probe costs a
// start nothing: a second connection to a sound server would hold the first
// sound back by some 45 ms. Until a device has opened, the library's opens
// run with standard error at nowhere, as the probe does, so that ALSA's
// complaints about a missing sound card never show: the tool's own line
// says it better.
#pragma once

// True when an audio device opens. Asked of SDL on the first call, which
// must come while no player holds the device; later calls give that answer.
bool audio_device_opens();

// Standard error goes nowhere for the object's lifetime.
class QuietStandardError {
  public:
    QuietStandardError();
    ~QuietStandardError();
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

  private:
    int saved_;
};
