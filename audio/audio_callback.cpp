#include "audio/audio_callback.h"

#include <algorithm>

#include <SDL2/SDL.h>

#include "audio/audio_device.h"
#include "audio/decoder_stage.h"
#include "audio/device_client.h"
#include "audio/device_thread.h"
#include "audio/resampler.h"

namespace {

// The staging buffer, which the decoder stage fills a frame at a time; its
// valid bytes at the start, and how many of them are mixed. One for the
// process, which has one device, and touched by the device thread alone.
uint8_t g_audioBuf[kStagingBufferBytes];
uint32_t g_audioBufSize = 0;
uint32_t g_audioBufIndex = 0;

// The volume of the next chunk: silent while the start mute lasts.
int ChunkVolume(DeviceClient& client)
{
    DecoderState& decoder = client.m_decoder;
    if (decoder.m_muteOnStart) {
        if (decoder.m_muteSteps < kStartMuteChunks) {
            ++decoder.m_muteSteps;
            return 0;
        }
        // Cleared only when the mute ends, so that a Play or Seek arming it
        // meanwhile is not undone by an unmuted chunk.
        decoder.m_muteOnStart = false;
        decoder.m_muteSteps = 0;
    }
    return client.Volume();
}

// While the stream's end drains: false as long as the device plays silence
// for it; true when decoding goes on (a seek or stop made the end stale).
bool DrainEnd(DeviceClient& client, int length)
{
    DecoderState& decoder = client.m_decoder;
    if (client.Stopping() || client.FlushCount() != decoder.m_eosFlushCount) {
        // Stale: a stop or teardown is under way, or a seek moved on.
        decoder.m_drainBytesLeft = -1;
        ResetResamplerAfterDrain(decoder);
        return !client.Stopping();
    }
    if (decoder.m_drainBytesLeft > 0) {
        // Everything handed over before this call has reached the device.
        decoder.m_drainBytesLeft = std::max<int64_t>(decoder.m_drainBytesLeft.load() - length, 0);
        return false;
    }
    if (client.ReportEndPlayedOut()) {
        decoder.m_drainBytesLeft = -1;
    }
    return false;
}

void MixClient(DeviceClient& client, Uint8* stream, int length)
{
    if (client.m_decoder.m_drainBytesLeft >= 0 && !DrainEnd(client, length)) {
        return;
    }
    auto unfilled = static_cast<uint32_t>(length);
    while (unfilled > 0) {
        if (g_audioBufIndex >= g_audioBufSize) {
            const int decoded = DecodeAudioFrame(client, g_audioBuf);
            if (decoded < 0) {
                // The unmixed stretch becomes silence that the next call
                // mixes as an ordinary chunk before it asks again.
                g_audioBufSize = unfilled;
                SDL_memset(g_audioBuf, 0, unfilled);
                if (!AudioDeviceKeepsItsOwnPace()) {
                    SDL_Delay(1);
                }
                return;
            }
            g_audioBufSize = static_cast<uint32_t>(decoded);
            g_audioBufIndex = 0;
        }
        const uint32_t chunk = std::min(unfilled, g_audioBufSize - g_audioBufIndex);
        const int volume = ChunkVolume(client);
        if (volume == SDL_MIX_MAXVOLUME) {
            // Mixing into the silent stream at full volume is a copy.
            SDL_memcpy(stream, g_audioBuf + g_audioBufIndex, chunk);
        } else {
            SDL_MixAudio(stream, g_audioBuf + g_audioBufIndex, chunk, volume);
        }
        stream += chunk;
        unfilled -= chunk;
        g_audioBufIndex += chunk;
    }
}

} // namespace

void ForgetStagedAudio()
{
    g_audioBufSize = 0;
    g_audioBufIndex = 0;
}

void AudioCallback(void* userdata, Uint8* stream, int length)
{
    SDL_memset(stream, 0, static_cast<size_t>(std::max(length, 0)));
    if (length <= 0) {
        return;
    }
    // A device whose closing has been handed over plays silence until it is
    // closed; its client may be gone by then.
    DeviceClient* client = AudioDeviceOwner();
    if (client == nullptr || client != userdata) {
        return;
    }
    SetDeviceCallbackClient(client, true);
    MixClient(*client, stream, length);
    SetDeviceCallbackClient(nullptr, false);
    client->OnDeviceCallbackReturned();
}
