// One player: the record behind a player handle, with its settings, its
// callbacks, everything that belongs to the opened source, and the flags
// through which the host's threads, the reader thread and the audio device's
// thread steer one another.
//
// Threads and guards:
//   - Open, Close, Play, Stop, Pause and Seek run under m_transportLock
//     (TransportGuard), on host threads, and Stop also on the audio device's
//     thread at the end of the stream.
//   - The source's FFmpeg objects are written only by Open and Close, while
//     no reader runs and the device callback is not running for this player.
//     The reader reads and Seek seeks them under m_formatLock.
//   - The fields marked "shared" are single atomic values written by one
//     thread and polled by others without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include <SDL2/SDL_audio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "api/velqo_player.h"
#include "audio/audio_device.h"
#include "engine/callback_slot.h"
#include "engine/packet_queue.h"
#include "platform/lock.h"
#include "registry/lib_handle_instance_base.h"

// Size of the resampler's output buffer.
constexpr int kResampleBufferBytes = 384000;

class CPlayerContext final : public LibHandleInstanceBase<PlayerHandle> {
public:
    CPlayerContext();
    ~CPlayerContext();
    CPlayerContext(const CPlayerContext&) = delete;
    CPlayerContext& operator=(const CPlayerContext&) = delete;

    void OnAttachHandle(PlayerHandle handle) override { m_handle = handle; }
    void OnDetachHandle(PlayerHandle handle) override { m_handle = handle; }

    // Stores the state and, if it changed, tells the state callback on the
    // calling thread.
    void SetState(int32_t state);

    int Open(const char* url);
    int Close();
    int Play();
    int Stop();
    int Pause();
    int Seek(int32_t milliseconds);

    // FFmpeg's interrupt callback: 1 aborts the blocking operation.
    static int OpenInterruptCallback(void* opaque);

    // Body of the reader thread; the argument is the player.
    static void ReadThreadProc(void* player);

    // Which thread runs a teardown that could not run where the last
    // reference was dropped: the player's own reader thread once it has left
    // the callback in which the host dropped it, or, for the device thread, a
    // worker that the device callback starts as it returns.
    enum class TeardownOwner { None, ReaderThread, DeviceThread, WorkerThread };
    void DeferTeardown(TeardownOwner owner);
    TeardownOwner DeferredTeardownOwner() const { return m_deferredTeardown.load(); }

    // Callbacks carry this handle (set by PlayerCreateHandle).
    std::atomic<PlayerHandle> m_playerHandle{nullptr};
    CallbackSlot<PlayerTimeCallback> m_playTimeCallback;
    CallbackSlot<PlayerTimeCallback> m_readTimeCallback;
    CallbackSlot<PlayerEosCallback> m_eosCallback;
    CallbackSlot<PlayerStateCallback> m_stateCallback;

    // The open source.
    AVFormatContext* m_formatCtx = nullptr;
    int32_t m_audioStreamIndex = 0;
    AVCodecContext* m_codecCtx = nullptr; // owned: made from the stream's parameters
    const AVCodec* m_codec = nullptr;
    SwrContext* m_swrCtx = nullptr;     // null when the source needs no conversion
    uint8_t* m_resampleBuf = nullptr;   // present exactly when m_swrCtx is
    SDL_AudioSpec m_wantedSpec{};

    std::atomic<int32_t> m_volume{64};            // shared: 0..128
    std::atomic<int64_t> m_duration{0};           // microseconds, or AV_NOPTS_VALUE
    std::atomic<int32_t> m_preloadBufferKB{1024}; // shared: 0 = no limit
    std::atomic<int32_t> m_timeBufferingMs{2000};
    double m_timeBase = 0.0;                      // seconds per tick of the stream
    std::atomic<int32_t> m_playTimeMs{0};         // shared
    std::atomic<int32_t> m_openStartClock{0};
    std::atomic<int32_t> m_openTimeoutSec{20};
    std::atomic<int32_t> m_state{PLAYER_STATE_CLOSED}; // shared
    std::atomic<bool> m_readerIdle{true};         // shared: no reader thread runs
    PlatformLock m_formatLock;
    PacketQueue m_packetQueue;

    // The fixed output format: signed 16-bit interleaved stereo at 44100 Hz.
    int32_t m_targetSampleRate = 44100;
    int32_t m_targetChannels = 2;
    AVChannelLayout m_targetChannelLayout{};
    AVSampleFormat m_targetSampleFormat = AV_SAMPLE_FMT_S16;

    std::atomic<int32_t> m_quit{0};       // shared: ends the reader, starves the decoder
    std::atomic<int32_t> m_eof{0};        // shared: the reader has read the end
    std::atomic<bool> m_muteOnStart{false}; // shared: armed by Play and Seek
    std::atomic<int32_t> m_muteSteps{0};  // shared: muted chunks since arming

    // Serialises the transport operations of this player (TransportGuard).
    PlatformLock m_transportLock;
    // Cuts off a blocked demuxer read while the reader is asked to quit.
    std::atomic<bool> m_abortReads{false};
    // The open time-out cut a read of the opening off.
    std::atomic<bool> m_openInterrupted{false};
    // A seek is under way since this wall-clock reading; it is bounded by
    // the open time-out.
    std::atomic<bool> m_seeking{false};
    std::atomic<int32_t> m_seekStartClock{0};
    // Moves on with every Open and Close, so that work begun for one source
    // is recognised as stale once a callback has closed or replaced it.
    std::atomic<uint32_t> m_sourceGeneration{0};
    // What this player itself holds of SDL's audio.
    AudioDeviceClaim m_deviceClaim;
    // The input format the resampler was built for.
    AVSampleFormat m_swrInFormat = AV_SAMPLE_FMT_NONE;
    int m_swrInChannels = 0;
    int m_swrInRate = 0;
    // An end-of-stream marker taken by the decoder stage whose Stop has not
    // run yet (device thread only), with the queue's flush count at the take.
    bool m_eosPending = false;
    uint64_t m_eosFlushCount = 0;

private:
    bool OpenSource(const char* url);
    void ReleaseSource();
    void EndReader();
    void LockFormatCuttingOffReads();
    void ForgetReadError();
    void ReadLoop();
    bool ReadOnePass(AVPacket& packet);
    void QueuePacket(AVPacket& packet);
    bool InputEnded();
    void FillMissingDuration(AVPacket& packet) const;

    std::atomic<TeardownOwner> m_deferredTeardown{TeardownOwner::None};
};

// How many players exist: a teardown handed to a player's own thread still
// counts until it is done.
int LivePlayerCount();

// Hands the teardown deferred to the device thread to a worker thread: the
// device callback runs with SDL's device lock held, which the teardown must
// not wait under.
void TearDownOnWorker(CPlayerContext* player);

// Deleter of the registry's references: tears the player down, or defers
// that when the last reference is dropped on the player's own worker thread.
void ReleasePlayer(CPlayerContext* player);
