// What the audio device plays for: the player that opened it. The device
// thread decodes the client's packets with the client's decoder state and
// reaches the rest of the player only through these calls, all made from
// inside the device callback.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "audio/decoder_state.h"
#include "audio/heard_position.h"
#include "audio/seam.h"

// What a queued record is: a packet of the stream, or one of the three
// markers. The flush marker tells the decoder to forget what it holds (a
// seek or a start), the end marker that the stream has ended, the seam
// marker that the current source has ended and the packets behind it are the
// next source's (seam.h).
enum class PacketKind { Audio, Flush, End, Seam };

// What this player itself holds of SDL's audio.
struct AudioDeviceClaim {
    bool sdlInitialised = false;
    bool deviceOpen = false;
    bool deviceStarted = false;
};

class DeviceClient {
  public:
    // What the device decodes with: the device thread's own while the device
    // plays for this client; the client's transport operations' while it
    // does not (Open, Close); its atomics are the hand-over points with the
    // reader (resampler work) and the transport operations (start mute,
    // end). Reached by the decoder stage, the device callback and the device.
    DecoderState& Decoder() { return m_decoder; }
    // What this client holds of SDL: read and written only under the
    // device's lock, by audio_device.cpp.
    AudioDeviceClaim& DeviceClaim() { return m_deviceClaim; }
    // The source position the device plays now (PlayerGetHeardTime), behind
    // its own lock.
    HeardPosition& Heard() { return m_heardPosition; }
    const HeardPosition& Heard() const { return m_heardPosition; }
    // The next source's decoder, handed over at the seam: offered by the
    // reader, crossed to by the device thread (audio/seam.h).
    SeamHandOver& Seam() { return m_seam; }
    const SeamHandOver& Seam() const { return m_seam; }

    // Takes the next record into packet, overwriting it without releasing
    // it; flushCount receives FlushCount() as of the take. False when there
    // is nothing to take now. A take that leaves the reader room to read on
    // wakes it.
    virtual bool TakePacket(AVPacket& packet, PacketKind& kind, uint64_t& flushCount) = 0;
    // Moves on whenever what is queued is dropped (a seek, a stop): an end
    // taken before that is stale.
    virtual uint64_t FlushCount() const = 0;
    // Wakes the reader for resampler work (resampler.h).
    virtual void WakeReader() = 0;

    virtual bool Paused() const = 0;
    // A stop or teardown is under way: nothing more is reported.
    virtual bool Stopping() const = 0;
    virtual int32_t Volume() const = 0; // 0..128
    // Chunks mixed silent after each Play, resume and Seek: 0..kStartMuteChunks.
    virtual int32_t StartMuteSteps() const = 0;

    // A frame of the current packet is about to be played: milliseconds is
    // the packet's timestamp as a play time. False when the host's callback
    // closed or replaced the source.
    virtual bool ReportPlayTime(int32_t milliseconds) = 0;
    // The first frame of the next source is about to be played. False when
    // the host's callback closed or replaced the source.
    virtual bool ReportNextSourceHeard() = 0;
    // The last sample has been played out. False when the end cannot be
    // reported now; the device tries again at its next call.
    virtual bool ReportEndPlayedOut() = 0;

    // The device is being closed by another thread, which waits for the
    // device callback meanwhile: whatever the callback waits for must give
    // up.
    virtual void OnDeviceClosing() = 0;
    // The device callback has finished with the client, which a host
    // callback may have released meanwhile.
    virtual void OnDeviceCallbackReturned() = 0;

    // What the device path does as the client's playback starts again, each
    // called by the client under its transport lock.
    // Play: what is played next starts muted. quitRaised: the device decodes
    // nothing until the caller clears the quit, so a resampler drained at
    // the end is made ready now, off the device thread. Otherwise (a Play
    // while playing or paused) it is left to the device thread, which resets
    // it as the flush marker ends the drain: reset here, it would be rebuilt
    // while the device converts with it.
    void PrepareDevicePathForPlay(bool quitRaised);
    // Seek: what is played from the new position starts muted.
    void PrepareDevicePathForSeek();
    // The end has been played out and finished while the quit is raised:
    // the drained resampler is made ready for the next start.
    void ResetDevicePathAfterEnd();

  protected:
    DeviceClient() = default;
    ~DeviceClient() = default;
    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

  private:
    // Each guarded as its accessor above says.
    DecoderState m_decoder;
    AudioDeviceClaim m_deviceClaim;
    HeardPosition m_heardPosition;
    SeamHandOver m_seam;
};
