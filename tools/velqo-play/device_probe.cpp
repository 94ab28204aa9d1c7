// device_probe.cpp - see device_probe.h.
#include "device_probe.h"

#include <string>
#include <vector>

#include "temp_files.h"
#include "velqo_player.h"
#include "wav_file.h"

bool audio_device_works()
{
    static std::string probe_path; // made once, removed at exit
    if (probe_path.empty()) {
        std::string path = temp_files::create("velqo-play-probe-", ".wav");
        if (path.empty())
            return false;
        // Dividing before multiplying gives a whole number of frames, so the data never ends
        // partway through one.
        std::vector<unsigned char> silence(kWavSampleRate / 10 * kWavBytesPerFrame, 0);
        WavWriter wav;
        std::string error;
        if (!wav.open(path, error) || !wav.append(silence.data(), silence.size(), error) ||
            !wav.finish(error)) {
            return false;
        }
        // Remembered only once the WAV is finished: after a failed write the path stays empty, and
        // the next call starts over with a new file.
        probe_path = path;
    }
    PlayerHandle player = nullptr;
    if (PlayerCreateHandle(&player) != PLAYER_OK)
        return false;
    // The result is kept in a variable so the player is destroyed whether or not the open worked.
    bool opened = PlayerOpen(player, probe_path.c_str()) == PLAYER_OK;
    PlayerDestroyHandle(player); // closes the source and the device
    return opened;
}
