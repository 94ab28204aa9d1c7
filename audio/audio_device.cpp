#include "audio/audio_device.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <new>

#include <SDL2/SDL.h>

#include "audio/audio_callback.h"
#include "audio/decoder_stage.h"
#include "audio/device_client.h"
#include "audio/device_thread.h"
#include "platform/condition.h"
#include "platform/library_thread.h"
#include "platform/lock.h"
#include "platform/module_pin.h"

namespace {

constexpr Uint32 kAudioSubsystems = SDL_INIT_TIMER | SDL_INIT_AUDIO;

// Serialises every SDL initialisation, quit, open and close of this library.
// Never taken by the device callback.
PlatformLock g_deviceLock;
std::atomic<DeviceClient*> g_owner{nullptr};
std::atomic<bool> g_closing{false};
// Closings handed to a worker thread that have not finished yet; an open
// waits on g_handOversDone, under g_deviceLock, until there are none.
std::atomic<int> g_pendingHandOvers{0};
PlatformCondition g_handOversDone;
std::atomic<int64_t> g_drainBytes{0};
std::atomic<bool> g_keepsItsOwnPace{true};
// The device was lost (its sound server died, it was unplugged) and a worker
// reopens it for its owner (RecoverLostDevice); woken when the owner lets go.
std::atomic<bool> g_recovering{false};
PlatformCondition g_recoveryWake;
// SDL stays loaded for the rest of the process (it is a library of its own,
// pinned at the first open), and the library is being unloaded: its audio
// subsystem is then left running instead of being quit.
bool g_sdlPinned = false;      // guarded by g_deviceLock
bool g_keepSdlRunning = false; // guarded by g_deviceLock

// What the device's driver holds beyond the callback's buffer before it is
// heard, measured on each: the disk driver writes each buffer as it comes
// and the dummy one drops it; a sound server holds about two more buffers
// and its sink's latency; the rest (ALSA's periods, the Windows drivers and
// their mixers) up to the bound.
int64_t DrainBytesForDriver(const char* driver, const SDL_AudioSpec& spec)
{
    constexpr int64_t kBytesPerFrame = DecoderState::kTargetFrameBytes;
    constexpr int64_t kMaxDrainMs = 200;
    const int64_t bytesPerMs = static_cast<int64_t>(spec.freq) * kBytesPerFrame / 1000;
    const int64_t bufferBytes = static_cast<int64_t>(spec.samples) * kBytesPerFrame;
    const std::string name = driver != nullptr ? driver : "";
    int64_t bytes = kMaxDrainMs * bytesPerMs;
    if (name == "disk" || name == "dummy") {
        bytes = 0;
    } else if (name == "pulseaudio" || name == "pipewire") {
        bytes = 2 * bufferBytes + 40 * bytesPerMs;
    }
    return std::min(bytes, kMaxDrainMs * bytesPerMs);
}

// Closes the open device; g_deviceLock is held and the caller is not the
// device's thread.
void CloseDevice()
{
    g_closing = true;
    // A device callback waiting for its client gives up.
    if (DeviceClient* owner = g_owner.load()) {
        owner->OnDeviceClosing();
    }
    SDL_CloseAudio();
    g_closing = false;
}

// Closes the device and undoes one initialisation; g_deviceLock is held and
// the caller is not the device's thread.
void CloseAndQuit(const AudioDeviceClaim& claim)
{
    if (claim.deviceOpen) {
        CloseDevice();
        g_owner = nullptr;
    }
    if (claim.sdlInitialised && !g_keepSdlRunning) {
        SDL_QuitSubSystem(kAudioSubsystems);
    }
}

void FinishHandOver()
{
    {
        ScopedLock hold(g_deviceLock);
        --g_pendingHandOvers;
    }
    g_handOversDone.NotifyAll();
}

void HandedOverClose(void* argument)
{
    auto* claim = static_cast<AudioDeviceClaim*>(argument);
    {
        ScopedLock hold(g_deviceLock);
        CloseAndQuit(*claim);
    }
    delete claim;
    FinishHandOver();
}

// Runs CloseAndQuit on a worker thread; the caller is the device's thread.
void HandOverClose(const AudioDeviceClaim& claim)
{
    auto* handOver = new (std::nothrow) AudioDeviceClaim(claim);
    if (handOver == nullptr || !StartLibraryThread(&HandedOverClose, handOver)) {
        // Nothing can close the device from this thread; it stays open and
        // silent until the library is unloaded.
        delete handOver;
        FinishHandOver();
    }
}

// What the device is opened for: the output format, played by AudioCallback
// for client.
SDL_AudioSpec WantedSpec(DeviceClient& client)
{
    SDL_AudioSpec wanted{};
    wanted.freq = DecoderState::m_targetSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = static_cast<Uint8>(DecoderState::m_targetChannels);
    wanted.silence = 0;
    wanted.samples = kDeviceBufferSampleFrames;
    wanted.callback = &AudioCallback;
    wanted.userdata = &client;
    return wanted;
}

// Initialises SDL's audio and opens the device for client, paused, recording
// in its claim what succeeded; g_deviceLock is held.
bool OpenDeviceFor(DeviceClient& client)
{
    AudioDeviceClaim& claim = client.m_deviceClaim;
    if (SDL_Init(kAudioSubsystems) != 0) {
        return false;
    }
    claim.sdlInitialised = true;
    // The device opens paused, so no callback runs before the decoder stage
    // is ready and the owner is known.
    SDL_AudioSpec wanted = WantedSpec(client);
    if (SDL_OpenAudio(&wanted, nullptr) < 0) {
        return false;
    }
    if (!PrepareDecoderStage(client.m_decoder)) {
        SDL_CloseAudio();
        return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    g_drainBytes = DrainBytesForDriver(driver, wanted);
    g_keepsItsOwnPace = driver == nullptr || std::string(driver) != "disk";
    claim.deviceOpen = true;
    return true;
}

// How often a lost device is looked for again: the first sound after the
// device is back comes at most this much later.
constexpr int kLostDeviceRetryMs = 250;

// Worker thread: closes the lost device, and opens the default device again
// for its owner as soon as there is one, resuming playback where the device
// stopped playing, muted at its start as after any Play. Gives up as soon as
// the owner lets go of the device (ReleaseAudioDevice).
void RecoverLostDevice(void*)
{
    ScopedLock hold(g_deviceLock);
    DeviceClient* const owner = g_owner.load();
    // A device closed meanwhile also reads as stopped: only the owner's open
    // device is recovered.
    if (owner != nullptr && owner->m_deviceClaim.deviceOpen && SDL_GetAudioStatus() == SDL_AUDIO_STOPPED) {
        AudioDeviceClaim& claim = owner->m_deviceClaim;
        CloseDevice();
        claim.deviceOpen = false;
        // The driver's connection (to a sound server that has gone, say) is
        // made when SDL's audio starts: start it anew for each attempt.
        SDL_QuitSubSystem(kAudioSubsystems);
        claim.sdlInitialised = false;
        while (g_owner.load() == owner) {
            if (OpenDeviceFor(*owner)) {
                owner->m_decoder.ArmStartMute();
                if (claim.deviceStarted) {
                    SDL_PauseAudio(0);
                }
                break;
            }
            if (claim.sdlInitialised) {
                SDL_QuitSubSystem(kAudioSubsystems);
                claim.sdlInitialised = false;
            }
            g_recoveryWake.WaitFor(g_deviceLock, kLostDeviceRetryMs);
        }
    }
    g_recovering = false;
}

} // namespace

bool AcquireAudioDevice(DeviceClient& client)
{
    if (OnAudioDeviceThread()) {
        // The device thread cannot wait for a hand-over it would itself have
        // to let finish; the device counts as busy.
        if (g_pendingHandOvers.load() > 0 || !g_deviceLock.TryLock()) {
            return false;
        }
    } else {
        g_deviceLock.Lock();
        while (g_pendingHandOvers.load() > 0) {
            g_handOversDone.Wait(g_deviceLock);
        }
    }
    if (!g_sdlPinned) {
        g_sdlPinned = PinLibraryContaining(reinterpret_cast<const void*>(&SDL_Init));
    }
    // The host's signals stay the host's: SDL would otherwise turn SIGINT and
    // SIGTERM into events that nobody reads. A host that asked SDL for its
    // handlers itself (hint or environment) keeps its choice.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
    // A lost device that is being reopened is still its owner's.
    const bool opened = g_owner.load() == nullptr && OpenDeviceFor(client);
    if (opened) {
        ForgetStagedAudio();
        g_owner = &client;
    }
    g_deviceLock.Unlock();
    return opened;
}

void ReleaseAudioDevice(DeviceClient& client)
{
    AudioDeviceClaim& claim = client.m_deviceClaim;
    if (!OnAudioDeviceThread()) {
        ScopedLock hold(g_deviceLock);
        // A recovery of a lost device gives up: it sees another owner.
        if (g_owner.load() == &client) {
            g_owner = nullptr;
            g_recoveryWake.NotifyAll();
        }
        CloseAndQuit(claim);
        // The device callback has returned for good: the decoder stage can
        // let go of this source.
        if (claim.deviceOpen) {
            ReleaseDecoderStage(client.m_decoder);
        }
    } else if (claim.deviceOpen || claim.sdlInitialised) {
        // Counted before anything changes, so that an open elsewhere waits
        // for the device instead of finding it half closed.
        ++g_pendingHandOvers;
        if (claim.deviceOpen) {
            g_owner = nullptr; // the callbacks until the close play silence
            ReleaseDecoderStage(client.m_decoder);
        }
        HandOverClose(claim);
    }
    claim = AudioDeviceClaim{};
}

void StartAudioDevice(DeviceClient& client)
{
    if (OnAudioDeviceThread()) {
        return; // a device that calls back has been started
    }
    // Under the device lock: a lost device being reopened meanwhile is
    // started once it is open again.
    ScopedLock hold(g_deviceLock);
    AudioDeviceClaim& claim = client.m_deviceClaim;
    if (!claim.deviceStarted && (claim.deviceOpen || g_owner.load() == &client)) {
        if (claim.deviceOpen) {
            SDL_PauseAudio(0);
        }
        claim.deviceStarted = true;
    }
}

DeviceClient* AudioDeviceOwner()
{
    return g_owner.load();
}

bool AudioDeviceLost()
{
    // SDL marks an opened device that its driver has lost as stopped, and
    // goes on calling back at the device's pace into a buffer of its own; a
    // device being closed reads as stopped too.
    if (g_closing.load() || SDL_GetAudioStatus() != SDL_AUDIO_STOPPED) {
        return false;
    }
    if (!g_recovering.exchange(true) && !StartLibraryThread(&RecoverLostDevice, nullptr)) {
        g_recovering = false; // the next callback tries again
    }
    return true;
}

bool AudioDeviceClosing()
{
    return g_closing.load();
}

int64_t AudioDeviceDrainBytes()
{
    return g_drainBytes.load();
}

bool AudioDeviceKeepsItsOwnPace()
{
    return g_keepsItsOwnPace.load();
}

void WaitForHandedOverCloses()
{
    if (OnAudioDeviceThread()) {
        return; // the closes wait for this very callback
    }
    ScopedLock hold(g_deviceLock);
    while (g_pendingHandOvers.load() > 0) {
        g_handOversDone.Wait(g_deviceLock);
    }
}

void LeaveAudioRunningAtUnload()
{
    ScopedLock hold(g_deviceLock);
    g_keepSdlRunning = g_sdlPinned;
}
