// The process's single audio device (SDL's legacy one-device interface) and
// SDL's initialisation, shared by all players.
//
// The device belongs to the client (a player) that opened it until that
// client closes it; a client balances only the SDL initialisation it made
// itself, so one player's failed open or close never silences another.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/device_client.h"
#include "audio/device_service.h"
#include "platform/condition.h"
#include "platform/lock.h"

class DeviceClient;

// What the process's single device keeps between the calls below. The
// library's life owner holds the one instance and hands it over with
// UseAudioDevice as the library is loaded; only audio_device.cpp reads or
// writes it.
struct AudioDevice {
    // Serialises every SDL initialisation, quit, open and close of this
    // library. Never taken by the device callback.
    PlatformLock m_lock;
    std::atomic<DeviceClient*> m_owner{nullptr};
    // SDL's id of the device open for the owner, 0 when none; written under
    // m_lock. A device being closed has an id of its own until SDL has let
    // go of it, so that the next one opens meanwhile.
    std::atomic<uint32_t> m_openId{0};
    std::atomic<bool> m_closing{false};
    // Closes the device thread has handed over and nobody has made yet, in
    // one word (audio_device.cpp: kCloseTheDevice, kOneSdlQuit), so that the
    // device thread adds one with a single atomic step and whoever holds
    // m_lock takes all of them at once: the service thread, or an open or
    // teardown that would otherwise wait for them and makes them itself.
    std::atomic<uint32_t> m_handedOverCloses{0};
    // What the device's opener and closer workers (audio_device.cpp) tell an
    // open that waits for them with m_lock held: they take this lock alone.
    PlatformLock m_workerReportLock;
    PlatformCondition m_workerReported;
    // Devices silenced and handed to a closer that SDL has not closed yet.
    int m_devicesClosing = 0; // guarded by m_workerReportLock
    // SDL is opening a device on an opener, maybe for a caller that has given
    // up on it.
    bool m_openInFlight = false; // guarded by m_workerReportLock
    std::atomic<int64_t> m_drainBytes{0};
    std::atomic<bool> m_keepsItsOwnPace{true};
    // SDL's disk and dummy drivers close a device at once: their device
    // thread only writes a file or sleeps, and waits for no server.
    bool m_closesAtOnce = false; // guarded by m_lock
    // The device was lost (its sound server died, it was unplugged) and the
    // service thread reopens it for its owner; woken when the owner lets go.
    std::atomic<bool> m_recovering{false};
    std::atomic<bool> m_recoveryDue{false}; // asked of the service thread, not yet begun
    PlatformCondition m_recoveryWake;
    // Takes the hand-overs above from the device thread.
    DeviceService m_service;
    // SDL stays loaded for the rest of the process (it is a library of its
    // own, pinned at the first open), and the library is being unloaded: its
    // audio subsystem is then left running instead of being quit.
    bool m_sdlPinned = false;      // guarded by m_lock
    bool m_keepSdlRunning = false; // guarded by m_lock
};

// Makes device the one that the functions below work on.
void UseAudioDevice(AudioDevice& device);

// Frames per device buffer: what the device callback fills at a time.
constexpr uint16_t kDeviceBufferSampleFrames = 1024;

// Initialises SDL's timer and audio subsystems and opens the device paused,
// in the output format, for client. Whatever succeeded is recorded in the
// client's claim, also on failure, so that ReleaseAudioDevice balances it.
// Tells whether the device is open for client, held by another player (or
// by a close being handed over, seen from the device thread), or could not
// be opened.
enum class DeviceAcquisition { Opened, HeldByAnother, Unavailable };
DeviceAcquisition AcquireAudioDevice(DeviceClient& client);

// Closes the device and undoes the initialisation that the client's claim
// records, then clears the claim. Closing the device also drops what the
// decoder stage holds of the client's source. Returns once the device is
// silent and its callback is over for good; SDL's close of the device, which
// a sound server can hold for seconds, goes on on a worker thread when SDL
// is a library of its own, and the initialisation is undone after it. On the
// device's own thread the close is handed to the service thread, since SDL
// would otherwise wait for the very callback that runs it; the device goes
// silent at once.
void ReleaseAudioDevice(DeviceClient& client);

// Starts the client's device; it keeps running until closed. Once started it
// is not touched again: SDL would wait for a device callback that may itself
// be waiting for packets.
void StartAudioDevice(DeviceClient& client);

// Makes every close handed over by the device's thread that the service
// thread has not made yet, or waits for the one it is making: once it
// returns, each such device is silent, and with it the device callback that
// handed it over has returned (a client that closed its device from its own
// callback may still be inside that callback). Does nothing on the device's
// thread, and does not wait for SDL's close of the device.
void WaitForHandedOverCloses();

// Device thread: hands proc(argument) to the service thread, to run once the
// callback has returned. False while an earlier one has not been taken yet.
bool HandOverToDeviceService(WorkerProc proc, void* argument);

// The client the device is playing for, or null.
DeviceClient* AudioDeviceOwner();

// Device callback: true when SDL has lost the opened device (its sound
// server died, it was unplugged). The callback then plays nothing, so that
// nothing is consumed and the play time stands, and the first such call
// hands the reopening to the service thread: the default device is opened again
// as soon as there is one, and playback goes on from where it stopped,
// muted at its start as after a Play.
bool AudioDeviceLost();

// True while a thread waits in SDL for the device callback to return; the
// callback must then not wait for anything that thread may hold.
bool AudioDeviceClosing();

// How many bytes of silence the device must be given after the last sample
// of a stream before that sample has been heard: what the driver buffers
// beyond the callback's own buffer, judged per driver when the device opens.
int64_t AudioDeviceDrainBytes();

// False for SDL's disk driver, which calls back as fast as it can unless it
// is told a delay: a callback with nothing to play then sleeps a little
// instead of spinning. Every other driver calls back at the device's pace.
bool AudioDeviceKeepsItsOwnPace();

// The library is being unloaded, maybe with the system's loader lock held.
// Quitting SDL's audio then joins SDL's own threads (a driver's device-list
// thread, say), which may be waiting for that very lock: when SDL is a
// library of its own, kept loaded, its audio subsystem is left running for
// the rest of the process instead. Devices are still closed, which ends the
// only thread that runs this library's code.
void LeaveAudioRunningAtUnload();

// The library is being unloaded, its players are gone: the service thread
// ends, and no later open starts it again (such an open fails).
void EndDeviceServiceAtUnload();
