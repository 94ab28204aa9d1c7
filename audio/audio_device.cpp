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
#include "platform/clock.h"
#include "platform/condition.h"
#include "platform/library_thread.h"
#include "platform/lock.h"
#include "platform/module_pin.h"
#include "platform/thread_safety.h"

namespace {

constexpr Uint32 kAudioSubsystems = SDL_INIT_TIMER | SDL_INIT_AUDIO;

// The device that UseAudioDevice handed over: written once, as the library
// is loaded, before any thread of it runs.
AudioDevice* g_device = nullptr;

AudioDevice& Device()
{
    return *g_device;
}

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

// How long after a device callback a driver plays the first sample of the
// buffer the callback filled. The disk driver writes the buffer as it comes
// (and then sleeps for its length, unless told another delay) and the dummy
// one drops it. A sound server's stream takes the buffer at once and its
// sink plays it about 14 ms later, measured against a recording of a null
// sink's monitor. The rest are taken at what their end takes to drain.
int64_t HeardDelayUsForDriver(const char* driver, const SDL_AudioSpec& spec)
{
    const std::string name = driver != nullptr ? driver : "";
    if (name == "pulseaudio" || name == "pipewire") {
        return 14000;
    }
    return DrainBytesForDriver(driver, spec) * 1000000 /
           (static_cast<int64_t>(spec.freq) * DecoderState::kTargetFrameBytes);
}

// Silences the open device for good: once SDL's pause returns, the device
// callback has returned and SDL never calls it again for this device, so
// that what is left of closing it runs no code of the players. Bounded by
// one device callback, which gives up whatever it waits for. The device's
// lock is held.
void SilenceDevice(SDL_AudioDeviceID id)
{
    AudioDevice& device = Device();
    device.m_closing = true;
    if (DeviceClient* owner = device.m_owner.load()) {
        owner->OnDeviceClosing();
    }
    SDL_PauseAudioDevice(id, 1);
    device.m_closing = false;
}

// A silenced device whose closing goes on off the calling thread, and
// whether the SDL initialisation made with it is undone after.
struct SilencedDevice {
    SDL_AudioDeviceID id;
    bool quitAfter;
};

// Undoes one SDL initialisation of this library; the device's lock is held.
void QuitAudioUnlessKeptRunning()
{
    if (!Device().m_keepSdlRunning) {
        SDL_QuitSubSystem(kAudioSubsystems);
    }
}

// Worker thread: closes a silenced device, without the device's lock, so
// that other devices open and close meanwhile. SDL's close waits for the
// device's own thread, which a sound server may hold for seconds: one that
// buffers seconds at the start of a stream, or one that has stopped
// answering. Nothing waits for this thread but the library's unloading.
void CloseSilencedDevice(void* argument)
{
    const SilencedDevice silenced = *static_cast<SilencedDevice*>(argument);
    delete static_cast<SilencedDevice*>(argument);
    SDL_CloseAudioDevice(silenced.id);
    AudioDevice& device = Device();
    {
        ScopedLock report(device.m_workerReportLock);
        --device.m_devicesClosing;
    }
    device.m_workerReported.NotifyAll();
    // Only once the device is closed: the last quit of SDL's audio closes
    // every device SDL still has open.
    if (silenced.quitAfter) {
        ScopedLock hold(device.m_lock);
        QuitAudioUnlessKeptRunning();
    }
}

// Adds change to the count of devices being closed.
void CountDevicesClosing(int change)
{
    AudioDevice& device = Device();
    ScopedLock report(device.m_workerReportLock);
    device.m_devicesClosing += change;
}

// Hands the closing of a silenced device to a thread that no call waits for;
// the device's lock is held. While the library is unloaded and SDL stays
// loaded, that is a thread of SDL's own, which the unloading need not wait
// for, and SDL's audio stays running anyway. The close is made here when the
// driver closes at once, and when no thread can be started.
void HandOverDeviceClose(SDL_AudioDeviceID id, bool quitAfter)
{
    AudioDevice& device = Device();
    if (device.m_closesAtOnce || !device.m_sdlPinned) {
        // Closed before anything else is opened: the disk driver goes on
        // writing silence to its file until then. And SDL linked into this
        // library closes here too: a worker would run this library's code
        // until SDL returns, which the unload would wait for, and which the
        // end of the process (Windows ends every other thread first) could cut
        // off with the device's lock held.
    } else if (device.m_keepSdlRunning) {
        if (StartSdlCallThread(&SDL_CloseAudioDevice, id)) {
            return;
        }
    } else if (auto* silenced = new (std::nothrow) SilencedDevice{id, quitAfter}) {
        CountDevicesClosing(1);
        if (StartLibraryThread(&CloseSilencedDevice, silenced)) {
            return;
        }
        CountDevicesClosing(-1);
        delete silenced;
    }
    SDL_CloseAudioDevice(id);
    if (quitAfter) {
        QuitAudioUnlessKeptRunning();
    }
}

// Silences the device and hands its closing over, undoing one SDL
// initialisation with it; the device's lock is held and the caller is not
// the device's thread.
void CloseAndQuit(const AudioDeviceClaim& claim)
{
    AudioDevice& device = Device();
    if (claim.deviceOpen) {
        const SDL_AudioDeviceID id = device.m_openId.load();
        SilenceDevice(id);
        device.m_openId = 0;
        device.m_owner = nullptr;
        HandOverDeviceClose(id, claim.sdlInitialised);
    } else if (claim.sdlInitialised) {
        QuitAudioUnlessKeptRunning();
    }
}

// One close handed over by the device thread, as it adds to
// m_handedOverCloses: the device, if the claim had it open, and one SDL quit
// for each claim that initialised SDL. Two claims come together when a
// device callback closes two players, its own and one that holds only SDL's
// initialisation: one close does for both, the device's and the quits. One
// device at most is in the word: no device opens before the word is taken.
constexpr uint32_t kCloseTheDevice = 1;
constexpr uint32_t kOneSdlQuit = 2;

uint32_t HandedOverClose(const AudioDeviceClaim& claim)
{
    return (claim.deviceOpen ? kCloseTheDevice : 0) + (claim.sdlInitialised ? kOneSdlQuit : 0);
}

// Makes the closes the device thread has handed over so far, on the service
// thread or on a thread that would otherwise wait for them; the device's
// lock is held, and the caller is not the device's thread. Silencing the
// device waits for the callback that handed the close over to return.
void MakeHandedOverCloses()
{
    AudioDevice& device = Device();
    const uint32_t closes = device.m_handedOverCloses.exchange(0);
    if (closes == 0) {
        return;
    }
    const uint32_t quits = closes / kOneSdlQuit;
    AudioDeviceClaim claim;
    claim.deviceOpen = (closes & kCloseTheDevice) != 0;
    claim.sdlInitialised = quits > 0;
    CloseAndQuit(claim);
    for (uint32_t quit = 1; quit < quits; ++quit) {
        QuitAudioUnlessKeptRunning();
    }
}

// The waits for the hand-overs; the device's lock is held, and whoever takes
// a close from m_handedOverCloses makes it before it lets the lock go, so
// that none is left half made once this returns.
void WaitForPendingHandOvers()
{
    while (Device().m_handedOverCloses.load() != 0) {
        MakeHandedOverCloses();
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

// How long an open of the device may take, waits included. SDL's dummy and
// disk drivers, and a sound card opened directly, have room for one device
// only: the open waits for devices that are still being closed to let go. A
// sound server that has stopped answering holds both a closing device and a
// new open: the open then fails.
constexpr int32_t kDeviceOpenBoundMs = 1000;

// Milliseconds left of kDeviceOpenBoundMs since startClock.
int32_t OpenTimeLeftMs(int32_t startClock)
{
    const auto elapsedMs = static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                                static_cast<uint32_t>(startClock));
    return kDeviceOpenBoundMs - elapsedMs;
}

// Waits for the workers' reports, the report lock held (which the
// thread-safety analysis cannot see through Device()), until done() or until
// the open's time is up; returns done().
template <typename Done> bool WaitWithinOpenTime(int32_t startClock, Done done) NO_THREAD_SAFETY_ANALYSIS
{
    AudioDevice& device = Device();
    while (!done()) {
        const int32_t leftMs = OpenTimeLeftMs(startClock);
        if (leftMs <= 0 || !device.m_workerReported.WaitFor(device.m_workerReportLock, leftMs)) {
            return done();
        }
    }
    return true;
}

// SDL's open of the default device, made on a worker thread so that the
// caller can give up on it. Guarded by the report lock.
struct DeviceOpening {
    SDL_AudioSpec wanted;
    SDL_AudioDeviceID id = 0;
    bool finished = false;
    // The caller has given up, and handed the worker the SDL initialisation
    // it made, which the worker undoes once SDL returns.
    bool abandoned = false;
};

// Worker thread: opens the device, paused. An open given up meanwhile is
// closed again (it never started, so no callback has run), under the
// device's lock, which its caller no longer holds for it.
void OpenDeviceOnWorker(void* argument)
{
    auto* opening = static_cast<DeviceOpening*>(argument);
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &opening->wanted, nullptr, 0);
    AudioDevice& device = Device();
    bool abandoned = false;
    {
        ScopedLock report(device.m_workerReportLock);
        device.m_openInFlight = false;
        abandoned = opening->abandoned;
        opening->id = id;
        opening->finished = true; // unless abandoned, the caller frees it now
    }
    device.m_workerReported.NotifyAll();
    if (abandoned) {
        ScopedLock hold(device.m_lock);
        if (id != 0) {
            SDL_CloseAudioDevice(id);
        }
        QuitAudioUnlessKeptRunning();
        delete opening;
    }
}

// Opens the default device on a worker thread when SDL is a library of its
// own, waiting for it until the open's time is up; the device's lock is held all along, so that no other
// open, close or recovery comes between. 0 when it could not be opened in
// time; claim's SDL initialisation then passes to the worker when SDL has
// not returned.
SDL_AudioDeviceID OpenOnWorker(const SDL_AudioSpec& wanted, AudioDeviceClaim& claim, int32_t startClock)
{
    AudioDevice& device = Device();
    if (!device.m_sdlPinned) {
        // SDL linked into this library opens here, for the reasons it closes
        // here (HandOverDeviceClose).
        return SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    }
    ScopedLock report(device.m_workerReportLock);
    // An open given up earlier and still in SDL comes first: SDL's opens
    // are made one at a time.
    if (!WaitWithinOpenTime(startClock, [&] { return !device.m_openInFlight; })) {
        return 0;
    }
    auto* opening = new (std::nothrow) DeviceOpening{wanted};
    if (opening == nullptr) {
        return 0;
    }
    device.m_openInFlight = true;
    if (!StartLibraryThread(&OpenDeviceOnWorker, opening)) {
        device.m_openInFlight = false;
        delete opening;
        return 0;
    }
    if (!WaitWithinOpenTime(startClock, [&] { return opening->finished; })) {
        opening->abandoned = true;
        claim.sdlInitialised = false;
        return 0;
    }
    const SDL_AudioDeviceID id = opening->id;
    delete opening;
    return id;
}

// Opens the default device, paused, trying again each time an earlier
// device has finished closing, within kDeviceOpenBoundMs; the device's lock
// is held and claim records SDL's initialisation. 0 when it could not be
// opened.
SDL_AudioDeviceID OpenOnceEarlierDevicesLetGo(const SDL_AudioSpec& wanted, AudioDeviceClaim& claim)
{
    AudioDevice& device = Device();
    const int32_t startClock = WallClockMilliseconds();
    for (;;) {
        const SDL_AudioDeviceID id = OpenOnWorker(wanted, claim, startClock);
        if (id != 0 || !claim.sdlInitialised) {
            return id;
        }
        ScopedLock report(device.m_workerReportLock);
        const int closingNow = device.m_devicesClosing;
        if (closingNow == 0 ||
            !WaitWithinOpenTime(startClock, [&] { return device.m_devicesClosing != closingNow; })) {
            return 0;
        }
    }
}

// Initialises SDL's audio and opens the device for client, paused, recording
// in its claim what succeeded; the device's lock is held.
bool OpenDeviceFor(DeviceClient& client)
{
    AudioDevice& device = Device();
    AudioDeviceClaim& claim = client.DeviceClaim();
    if (SDL_Init(kAudioSubsystems) != 0) {
        return false;
    }
    claim.sdlInitialised = true;
    // The device opens paused, so no callback runs before the decoder stage
    // is ready and the owner is known.
    SDL_AudioSpec wanted = WantedSpec(client);
    const SDL_AudioDeviceID id = OpenOnceEarlierDevicesLetGo(wanted, claim);
    if (id == 0) {
        return false;
    }
    if (!PrepareDecoderStage(client.Decoder())) {
        SDL_CloseAudioDevice(id); // never started: its callback has not run
        return false;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    device.m_drainBytes = DrainBytesForDriver(driver, wanted);
    client.Heard().SetDriverDelayUs(HeardDelayUsForDriver(driver, wanted));
    const std::string driverName = driver != nullptr ? driver : "";
    device.m_keepsItsOwnPace = driverName != "disk";
    device.m_closesAtOnce = driverName == "disk" || driverName == "dummy";
    device.m_openId = id;
    PinSystemAudioLibraries(); // the driver has loaded what it plays through
    claim.deviceOpen = true;
    return true;
}

// How often a lost device is looked for again: the first sound after the
// device is back comes at most this much later.
constexpr int kLostDeviceRetryMs = 250;

// Service thread: closes the lost device, and opens the default device again
// for its owner as soon as there is one, resuming playback where the device
// stopped playing, muted at its start as after any Play. Gives up as soon as
// the owner lets go of the device (ReleaseAudioDevice). Meanwhile no device
// calls back for a client, so nothing else is handed to the service thread.
void RecoverLostDevice()
{
    AudioDevice& device = Device();
    ScopedLock hold(device.m_lock);
    DeviceClient* const owner = device.m_owner.load();
    // A device closed meanwhile also reads as stopped: only the owner's open
    // device is recovered.
    if (owner != nullptr && owner->DeviceClaim().deviceOpen &&
        SDL_GetAudioDeviceStatus(device.m_openId) == SDL_AUDIO_STOPPED) {
        AudioDeviceClaim& claim = owner->DeviceClaim();
        // SDL's thread of a lost device no longer waits for its driver: the
        // close is quick.
        SilenceDevice(device.m_openId);
        SDL_CloseAudioDevice(device.m_openId);
        device.m_openId = 0;
        claim.deviceOpen = false;
        // The driver's connection (to a sound server that has gone, say) is
        // made when SDL's audio starts: start it anew for each attempt.
        SDL_QuitSubSystem(kAudioSubsystems);
        claim.sdlInitialised = false;
        while (device.m_owner.load() == owner) {
            if (OpenDeviceFor(*owner)) {
                owner->Decoder().ArmStartMute();
                if (claim.deviceStarted) {
                    SDL_PauseAudioDevice(device.m_openId, 0);
                }
                break;
            }
            if (claim.sdlInitialised) {
                SDL_QuitSubSystem(kAudioSubsystems);
                claim.sdlInitialised = false;
            }
            device.m_recoveryWake.WaitFor(device.m_lock, kLostDeviceRetryMs);
        }
    }
    device.m_recovering = false;
}

// Service thread, at each wake-up: the device thread's hand-overs.
void ServeDeviceHandOvers()
{
    AudioDevice& device = Device();
    if (device.m_handedOverCloses.load() != 0) {
        ScopedLock hold(device.m_lock);
        MakeHandedOverCloses();
    }
    if (device.m_recoveryDue.exchange(false)) {
        RecoverLostDevice();
    }
}

} // namespace

void UseAudioDevice(AudioDevice& device)
{
    g_device = &device;
}

DeviceAcquisition AcquireAudioDevice(DeviceClient& client)
{
    AudioDevice& device = Device();
    // A device thread exists only once the service thread runs.
    bool serviceRuns = true;
    if (OnAudioDeviceThread()) {
        // The device thread cannot make a hand-over that waits for its own
        // callback; the device counts as busy.
        if (device.m_handedOverCloses.load() != 0 || !device.m_lock.TryLock()) {
            return DeviceAcquisition::HeldByAnother;
        }
    } else {
        device.m_lock.Lock();
        WaitForPendingHandOvers();
        // No device opens without the thread that takes its callback's
        // hand-overs.
        serviceRuns = device.m_service.Start(&ServeDeviceHandOvers);
    }
    if (!device.m_sdlPinned) {
        device.m_sdlPinned = PinLibraryContaining(reinterpret_cast<const void*>(&SDL_Init));
    }
    // The host's signals stay the host's: SDL would otherwise turn SIGINT and
    // SIGTERM into events that nobody reads. A host that asked SDL for its
    // handlers itself (hint or environment) keeps its choice.
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_DEFAULT);
    // A lost device that is being reopened is still its owner's.
    const bool held = device.m_owner.load() != nullptr;
    const bool opened = !held && serviceRuns && OpenDeviceFor(client);
    if (opened) {
        ForgetStagedAudio();
        device.m_owner = &client;
    }
    device.m_lock.Unlock();
    return opened ? DeviceAcquisition::Opened
                  : (held ? DeviceAcquisition::HeldByAnother : DeviceAcquisition::Unavailable);
}

void ReleaseAudioDevice(DeviceClient& client)
{
    AudioDevice& device = Device();
    AudioDeviceClaim& claim = client.DeviceClaim();
    if (!claim.deviceOpen && !claim.sdlInitialised && device.m_owner.load() != &client) {
        // Nothing to let go of: the lock may be held for a second by another
        // player's open that waits for a sound server.
        claim = AudioDeviceClaim{};
        return;
    }
    if (!OnAudioDeviceThread()) {
        ScopedLock hold(device.m_lock);
        // A recovery of a lost device gives up: it sees another owner.
        if (device.m_owner.load() == &client) {
            device.m_owner = nullptr;
            device.m_recoveryWake.NotifyAll();
        }
        CloseAndQuit(claim);
        // The device callback has returned for good: the decoder stage can
        // let go of this source.
        if (claim.deviceOpen) {
            ReleaseDecoderStage(client.Decoder());
        }
    } else if (claim.deviceOpen || claim.sdlInitialised) {
        // Handed over before anything changes, so that an open elsewhere
        // makes the close first instead of finding the device half closed.
        device.m_handedOverCloses.fetch_add(HandedOverClose(claim));
        if (claim.deviceOpen) {
            device.m_owner = nullptr; // the callbacks until the close play silence
            ReleaseDecoderStage(client.Decoder());
        }
        device.m_service.Wake();
    }
    claim = AudioDeviceClaim{};
}

void StartAudioDevice(DeviceClient& client)
{
    AudioDevice& device = Device();
    if (OnAudioDeviceThread()) {
        return; // a device that calls back has been started
    }
    // Under the device lock: a lost device being reopened meanwhile is
    // started once it is open again.
    ScopedLock hold(device.m_lock);
    AudioDeviceClaim& claim = client.DeviceClaim();
    if (!claim.deviceStarted && (claim.deviceOpen || device.m_owner.load() == &client)) {
        if (claim.deviceOpen) {
            SDL_PauseAudioDevice(device.m_openId, 0);
        }
        claim.deviceStarted = true;
    }
}

DeviceClient* AudioDeviceOwner()
{
    return Device().m_owner.load();
}

bool AudioDeviceLost()
{
    AudioDevice& device = Device();
    // SDL marks an opened device that its driver has lost as stopped, and
    // goes on calling back at the device's pace into a buffer of its own; a
    // device being closed reads as stopped too.
    if (device.m_closing.load() || SDL_GetAudioDeviceStatus(device.m_openId) != SDL_AUDIO_STOPPED) {
        return false;
    }
    if (!device.m_recovering.exchange(true)) {
        device.m_recoveryDue = true;
        device.m_service.Wake();
    }
    return true;
}

bool AudioDeviceClosing()
{
    return Device().m_closing.load();
}

int64_t AudioDeviceDrainBytes()
{
    return Device().m_drainBytes.load();
}

bool AudioDeviceKeepsItsOwnPace()
{
    return Device().m_keepsItsOwnPace.load();
}

void WaitForHandedOverCloses()
{
    AudioDevice& device = Device();
    if (OnAudioDeviceThread()) {
        return; // the closes wait for this very callback
    }
    ScopedLock hold(device.m_lock);
    WaitForPendingHandOvers();
}

bool HandOverToDeviceService(WorkerProc proc, void* argument)
{
    return Device().m_service.HandOver(proc, argument);
}

void LeaveAudioRunningAtUnload()
{
    AudioDevice& device = Device();
    ScopedLock hold(device.m_lock);
    device.m_keepSdlRunning = device.m_sdlPinned;
}

void EndDeviceServiceAtUnload()
{
    AudioDevice& device = Device();
    ScopedLock hold(device.m_lock);
    device.m_service.Stop();
}
