// demo_tone.h - the short tone velqo-play plays when it is given no source,
// so that running it bare shows at once whether sound comes out.
#pragma once

#include <string>

// Writes a second of silence, then four seconds of a soft arpeggiated chord,
// to `path` as a WAV.
bool write_demo_tone(const std::string& path, std::string& error);
