#include "audio/audio_device.h"

#include <atomic>
#include <new>

#include <SDL2/SDL.h>

#include "audio/decoder_stage.h"
#include "engine/thread_role.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "engine/library_thread.h"

namespace {

constexpr Uint32 kAudioSubsystems = SDL_INIT_TIMER | SDL_INIT_AUDIO;

// Serialises every SDL initialisation, quit, open and close of this library.
// Never taken by the device callback.
PlatformLock g_deviceLock;
std::atomic<CPlayerContext*> g_owner{nullptr};
std::atomic<bool> g_closing{false};
// Closings handed to a worker thread that have not finished yet.
std::atomic<int> g_pendingHandOvers{0};

// Closes the device and undoes one initialisation; g_deviceLock is held and
// the caller is not the device's thread.
void CloseAndQuit(const AudioDeviceClaim& claim)
{
    if (claim.deviceOpen) {
        g_closing = true;
        SDL_CloseAudio();
        g_closing = false;
        g_owner = nullptr;
    }
    if (claim.sdlInitialised) {
        SDL_QuitSubSystem(kAudioSubsystems);
    }
}

void HandedOverClose(void* argument)
{
    auto* claim = static_cast<AudioDeviceClaim*>(argument);
    {
        ScopedLock hold(g_deviceLock);
        CloseAndQuit(*claim);
    }
    delete claim;
    --g_pendingHandOvers;
}

// Runs CloseAndQuit on a worker thread; the caller is the device's thread.
void HandOverClose(const AudioDeviceClaim& claim)
{
    auto* handOver = new (std::nothrow) AudioDeviceClaim(claim);
    if (handOver == nullptr || !StartLibraryThread(&HandedOverClose, handOver)) {
        // Nothing can close the device from this thread; it stays open and
        // silent until the library is unloaded.
        delete handOver;
        --g_pendingHandOvers;
    }
}

} // namespace

bool AcquireAudioDevice(CPlayerContext* player, SDL_AudioSpec* wanted, AudioDeviceClaim& claim)
{
    if (OnAudioDeviceThread()) {
        // The device thread cannot wait for a hand-over it would itself have
        // to let finish; the device counts as busy.
        if (g_pendingHandOvers.load() > 0 || !g_deviceLock.TryLock()) {
            return false;
        }
    } else {
        while (g_pendingHandOvers.load() > 0) {
            SleepMilliseconds(1);
        }
        g_deviceLock.Lock();
    }
    bool opened = false;
    if (SDL_Init(kAudioSubsystems) == 0) {
        claim.sdlInitialised = true;
        // The device opens paused, so no callback runs before the decoder
        // stage is ready and the owner is known.
        if (SDL_OpenAudio(wanted, nullptr) >= 0) {
            if (PrepareDecoderStage()) {
                claim.deviceOpen = true;
                g_owner = player;
                opened = true;
            } else {
                SDL_CloseAudio();
            }
        }
    }
    g_deviceLock.Unlock();
    return opened;
}

void ReleaseAudioDevice(AudioDeviceClaim& claim)
{
    if (!OnAudioDeviceThread()) {
        ScopedLock hold(g_deviceLock);
        CloseAndQuit(claim);
        // The device callback has returned for good: the decoder stage can
        // let go of this source.
        if (claim.deviceOpen) {
            ReleaseDecoderStage();
        }
    } else if (claim.deviceOpen || claim.sdlInitialised) {
        // Counted before anything changes, so that an open elsewhere waits
        // for the device instead of finding it half closed.
        ++g_pendingHandOvers;
        if (claim.deviceOpen) {
            g_owner = nullptr; // the callbacks until the close play silence
            ReleaseDecoderStage();
        }
        HandOverClose(claim);
    }
    claim = AudioDeviceClaim{};
}

void StartAudioDevice(AudioDeviceClaim& claim)
{
    if (claim.deviceOpen && !claim.deviceStarted) {
        SDL_PauseAudio(0);
        claim.deviceStarted = true;
    }
}

CPlayerContext* AudioDeviceOwner() { return g_owner.load(); }

bool AudioDeviceClosing() { return g_closing.load(); }
