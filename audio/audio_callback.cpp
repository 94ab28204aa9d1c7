#include "audio/audio_callback.h"

#include <algorithm>

#include <SDL2/SDL.h>

#include "audio/audio_device.h"
#include "audio/decoder_stage.h"
#include "audio/device_client.h"
#include "audio/device_thread.h"
#include "audio/mix.h"
#include "audio/resampler.h"
#include "platform/clock.h"

namespace {

// The staging buffer, which the decoder stage fills a frame at a time; its
// valid bytes at the start, and how many of them are mixed. One for the
// process, which has one device, and touched by the device thread alone.
// Aligned for the mix, which reads it as 16-bit samples.
alignas(16) uint8_t g_audioBuf[kStagingBufferBytes];
uint32_t g_audioBufSize = 0;
uint32_t g_audioBufIndex = 0;
// Where in the source the staging buffer's first byte lies, in
// milliseconds; false for the stretch of silence a call that found nothing
// left behind.
bool g_stagedFromSource = false;
double g_stagedStartMs = 0.0;

constexpr double kBytesPerMs = DecoderState::kTargetFrameBytes * DecoderState::m_targetSampleRate / 1000.0;

// The source frames one device buffer holds: from where in the source, and
// after how many frames of silence in the buffer.
struct MixedSpan {
    double startMs = 0.0;
    int32_t leadFrames = 0;
    int32_t frames = 0;

    void Add(uint32_t chunkBytes)
    {
        const auto chunkFrames = static_cast<int32_t>(chunkBytes / DecoderState::kTargetFrameBytes);
        if (!g_stagedFromSource) {
            if (frames == 0) {
                leadFrames += chunkFrames;
            }
            return;
        }
        if (frames == 0) {
            startMs = g_stagedStartMs + g_audioBufIndex / kBytesPerMs;
        }
        frames += chunkFrames;
    }
};

// The volume of the next chunk: silent while the start mute lasts.
int ChunkVolume(DeviceClient& client)
{
    DecoderState& decoder = client.Decoder();
    if (decoder.m_muteOnStart) {
        if (decoder.m_muteSteps < client.StartMuteSteps()) {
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
    DecoderState& decoder = client.Decoder();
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

// Writes the start of the device buffer from the staging buffer; returns
// how many bytes it wrote, the rest being for the caller to clear. span
// receives where the source frames it mixed (muted ones too) lie.
int MixClient(DeviceClient& client, Uint8* stream, int length, MixedSpan& span)
{
    if (client.Decoder().m_drainBytesLeft >= 0 && !DrainEnd(client, length)) {
        return 0;
    }
    if (client.Stopping()) {
        // What was staged before a stop is not heard after it: a decoded
        // frame can hold a tenth of a second of audio.
        ForgetStagedAudio();
        return 0;
    }
    auto unfilled = static_cast<uint32_t>(length);
    while (unfilled > 0) {
        if (g_audioBufIndex >= g_audioBufSize) {
            const int decoded = DecodeAudioFrame(client, g_audioBuf);
            if (decoded < 0) {
                if (unfilled == static_cast<uint32_t>(length) && client.StartMuteSteps() == 0) {
                    // Nothing mixed, and no start mute counts chunks: the
                    // next call asks again at once, so that no stretch of
                    // silence holds the first sample back.
                    ForgetStagedAudio();
                } else {
                    // The unmixed stretch becomes silence that the next call
                    // mixes as an ordinary chunk (one the start mute counts)
                    // before it asks again.
                    g_audioBufSize = unfilled;
                    g_stagedFromSource = false;
                    SDL_memset(g_audioBuf, 0, unfilled);
                }
                if (!AudioDeviceKeepsItsOwnPace()) {
                    SDL_Delay(1);
                }
                return length - static_cast<int>(unfilled);
            }
            g_audioBufSize = static_cast<uint32_t>(decoded);
            g_audioBufIndex = 0;
            g_stagedFromSource = true;
            g_stagedStartMs = client.Decoder().m_stagedStartMs;
        }
        const uint32_t chunk = std::min(unfilled, g_audioBufSize - g_audioBufIndex);
        // Both buffers hold whole 16-bit samples from their (aligned) start.
        const auto* staged = reinterpret_cast<const int16_t*>(g_audioBuf + g_audioBufIndex);
        MixAtVolume(reinterpret_cast<int16_t*>(stream), staged, chunk / sizeof(int16_t), ChunkVolume(client));
        span.Add(chunk);
        stream += chunk;
        unfilled -= chunk;
        g_audioBufIndex += chunk;
    }
    return length;
}

} // namespace

void ForgetStagedAudio()
{
    g_audioBufSize = 0;
    g_audioBufIndex = 0;
    g_stagedFromSource = false;
}

void AudioCallback(void* userdata, Uint8* stream, int length)
{
    if (length <= 0) {
        return;
    }
    // A device whose closing has been handed over plays silence until it is
    // closed; its client may be gone by then.
    DeviceClient* client = AudioDeviceOwner();
    if (client == nullptr || client != userdata || AudioDeviceLost()) {
        SDL_memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    SetDeviceCallbackClient(client, true);
    const int64_t filledAtUs = WallClockMicroseconds();
    const uint32_t heardGeneration = client->Heard().Generation();
    // The buffer is SDL's, left as the last call filled it: what the mix does
    // not write is cleared, and only that.
    MixedSpan span;
    const int mixed = MixClient(*client, stream, length, span);
    SDL_memset(stream + mixed, 0, static_cast<size_t>(length - mixed));
    client->Heard().RecordBuffer(heardGeneration, filledAtUs, span.leadFrames, span.startMs, span.frames);
    SetDeviceCallbackClient(nullptr, false);
    client->OnDeviceCallbackReturned();
}
