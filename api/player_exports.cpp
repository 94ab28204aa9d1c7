// The exported functions: each looks its handle up, does one thing with the
// player and returns a result code. The lookup's reference keeps the player
// alive until the function returns, even if another thread destroys the
// handle meanwhile.
#include "api/velqo_player.h"

#include "api/library_life.h"
#include "engine/time_units.h"

namespace {

using PlayerReference = CPlayerGlobalHandleManager::Reference;

// Common path of the exports that take an existing handle: look it up, run work on the player, and
// hand work's result to the host. An unregistered handle answers PLAYER_ERR_HANDLE before work
// runs, so the lambdas below can rely on a live player.
template <typename Work> int WithPlayer(PlayerHandle handle, Work work)
{
    // The block also covers Registry(), which makes the registry on its first call and may throw
    // while doing so.
    try {
        PlayerReference player;
        if (!LibraryLife::Get().Registry()->FindHandle(handle, player)) {
            return PLAYER_ERR_HANDLE;
        }
        // The result is computed while the reference is still held; the reference is dropped only
        // as this scope is left.
        return work(*player);
    } catch (...) {
        return PLAYER_ERR_STATE; // nothing is thrown across the interface
    }
}

// A getter: writes the value only on success, and never through null.
template <typename Read> int ReadInto(PlayerHandle handle, int* out, Read read)
{
    // The handle is looked up before the out-pointer is tested, so a bad handle together with a
    // null pointer answers PLAYER_ERR_HANDLE. Capturing by reference is fine because WithPlayer
    // runs the lambda before it returns.
    return WithPlayer(handle, [&](CPlayerContext& player) {
        if (out == nullptr) {
            return PLAYER_ERR_STATE;
        }
        // The read fills a local, so a refused read leaves the host's variable as it was.
        int value = 0;
        const int result = read(player, value);
        if (result == PLAYER_OK) {
            *out = value;
        }
        return result;
    });
}

// A getter of a source's value, refused while no source is open.
template <typename Read> int ReadFromOpenSource(PlayerHandle handle, int* out, Read read)
{
    // Adapts a plain value reader to ReadInto: read returns the value itself here, whereas
    // ReadInto expects a result code and fills a reference. A closed player answers
    // PLAYER_ERR_STATE, and ReadInto then writes nothing.
    return ReadInto(handle, out, [&](CPlayerContext& player, int& value) {
        if (player.State() == PLAYER_STATE_CLOSED) {
            return PLAYER_ERR_STATE;
        }
        value = read(player);
        return PLAYER_OK;
    });
}

// A callback registration: the function and its user value as one pair.
template <typename Function>
int SetCallback(PlayerHandle handle, void (HostReports::*set)(Function, void*), Function function,
                void* userData)
{
    // Function is deduced from both the setter and the callback, so a callback whose type does not
    // fit its setter fails to compile. A null function is passed on like any other, since that is
    // how a host switches a callback off.
    return WithPlayer(handle, [=](CPlayerContext& player) {
        (player.m_reports.*set)(function, userData);
        return PLAYER_OK;
    });
}

} // namespace

extern "C" {

// Cannot go through WithPlayer, as there is no handle to look up yet, so it has its own try block
// and its own exception result.
PLAYER_API int PLAYER_CALL PlayerCreateHandle(PlayerHandle* outHandle)
{
    // Tested before the registry is touched: a player made without a place to write its handle
    // could never be destroyed by the host.
    if (outHandle == nullptr) {
        return PLAYER_ERR_STATE;
    }
    *outHandle = nullptr;
    try {
        PlayerHandle handle = nullptr;
        PlayerReference player;
        if (!LibraryLife::Get().Registry()->CreateHandle(handle, player)) {
            return PLAYER_ERR_STATE;
        }
        // The reports learn the handle before the host does, so it is already set when the host
        // registers its first callback through it.
        player->m_reports.SetHandle(handle);
        *outHandle = handle;
        return PLAYER_OK;
    } catch (...) {
        return PLAYER_ERR_STATE;
    }
}

// A second destroy fails in WithPlayer's lookup and answers PLAYER_ERR_HANDLE without reaching the
// player.
PLAYER_API int PLAYER_CALL PlayerDestroyHandle(PlayerHandle handle)
{
    return WithPlayer(handle, [handle](CPlayerContext& player) {
        // A call of another thread blocked on the network gives up, so that
        // the teardown, wherever it runs, comes promptly.
        player.BeginDestroying();
        // This takes the handle out of the registry, but WithPlayer's reference still holds the
        // player. It therefore stays valid until the lambda has returned, and the teardown can
        // come only after that reference is dropped.
        LibraryLife::Get().Registry()->DestroyHandle(handle);
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerOpen(PlayerHandle handle, const char* url)
{
    return WithPlayer(handle, [url](CPlayerContext& player) { return player.Open(url); });
}

PLAYER_API int PLAYER_CALL PlayerOpenWithTimeout(PlayerHandle handle, const char* url, int timeoutSeconds)
{
    return WithPlayer(handle, [url, timeoutSeconds](CPlayerContext& player) {
        // Stored before the open so that this open already uses it. It stays even if Open refuses:
        // after a call with 5, a later PlayerOpen also gets 5 seconds.
        player.m_settings.SetOpenTimeoutSec(timeoutSeconds);
        return player.Open(url);
    });
}

PLAYER_API int PLAYER_CALL PlayerClose(PlayerHandle handle)
{
    return WithPlayer(handle, [](CPlayerContext& player) { return player.Close(); });
}

PLAYER_API int PLAYER_CALL PlayerPlay(PlayerHandle handle)
{
    // No state is tested here. The player applies its own rules, and its code goes to the host
    // unchanged, as in the other transport calls.
    return WithPlayer(handle, [](CPlayerContext& player) { return player.Play(); });
}

PLAYER_API int PLAYER_CALL PlayerStop(PlayerHandle handle)
{
    return WithPlayer(handle, [](CPlayerContext& player) { return player.Stop(); });
}

PLAYER_API int PLAYER_CALL PlayerPause(PlayerHandle handle)
{
    return WithPlayer(handle, [](CPlayerContext& player) { return player.Pause(); });
}

PLAYER_API int PLAYER_CALL PlayerSeek(PlayerHandle handle, int milliseconds)
{
    return WithPlayer(handle, [milliseconds](CPlayerContext& player) { return player.Seek(milliseconds); });
}

PLAYER_API int PLAYER_CALL PlayerSetVolume(PlayerHandle handle, int volume)
{
    return WithPlayer(handle, [volume](CPlayerContext& player) {
        // The range is not checked here; the value is clamped to 0..128 rather than refused, so
        // 200 still answers PLAYER_OK.
        player.m_settings.SetVolume(volume);
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerGetVolume(PlayerHandle handle, int* outVolume)
{
    // Uses ReadInto directly because the volume belongs to the settings and can be read while the
    // player is closed.
    return ReadInto(handle, outVolume, [](CPlayerContext& player, int& value) {
        value = player.m_settings.Volume();
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerGetPlayTime(PlayerHandle handle, int* outMilliseconds)
{
    return ReadFromOpenSource(handle, outMilliseconds,
                              [](CPlayerContext& player) { return player.PlayTimeMs(); });
}

PLAYER_API int PLAYER_CALL PlayerGetTotalTime(PlayerHandle handle, int* outMilliseconds)
{
    return ReadFromOpenSource(handle, outMilliseconds, [](CPlayerContext& player) {
        // The duration is cut to whole milliseconds: 3500999 microseconds give 3500. An unknown
        // duration is not singled out and comes out as 1511828489, so hosts must know that number.
        return TotalTimeMilliseconds(player.Duration());
    });
}

PLAYER_API int PLAYER_CALL PlayerGetState(PlayerHandle handle, int* outState)
{
    // ReadFromOpenSource would not do here, as it would refuse to report PLAYER_STATE_CLOSED.
    return ReadInto(handle, outState, [](CPlayerContext& player, int& value) {
        value = player.State();
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerSetPreloadBufferSize(PlayerHandle handle, int kibibytes)
{
    return WithPlayer(handle, [kibibytes](CPlayerContext& player) {
        // Goes through the player rather than m_settings, unlike the time buffering below: this
        // limit acts on a running reader at once, while that one waits for the next open.
        player.SetPreloadBufferKB(kibibytes);
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerSetTimeBuffering(PlayerHandle handle, int milliseconds)
{
    return WithPlayer(handle, [milliseconds](CPlayerContext& player) {
        player.m_settings.SetTimeBufferingMs(milliseconds);
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerSetPlayTimeCallback(PlayerHandle handle, PlayerTimeCallback callback,
                                                     void* userData)
{
    return SetCallback(handle, &HostReports::SetPlayTimeCallback, callback, userData);
}

PLAYER_API int PLAYER_CALL PlayerSetReadTimeCallback(PlayerHandle handle, PlayerTimeCallback callback,
                                                     void* userData)
{
    return SetCallback(handle, &HostReports::SetReadTimeCallback, callback, userData);
}

PLAYER_API int PLAYER_CALL PlayerSetEosCallback(PlayerHandle handle, PlayerEosCallback callback,
                                                void* userData)
{
    return SetCallback(handle, &HostReports::SetEosCallback, callback, userData);
}

PLAYER_API int PLAYER_CALL PlayerSetStateCallback(PlayerHandle handle, PlayerStateCallback callback,
                                                  void* userData)
{
    return SetCallback(handle, &HostReports::SetStateCallback, callback, userData);
}

PLAYER_API int PLAYER_CALL PlayerSetMetadataCallback(PlayerHandle handle, PlayerMetadataCallback callback,
                                                     void* userData)
{
    return SetCallback(handle, &HostReports::SetMetadataCallback, callback, userData);
}

PLAYER_API int PLAYER_CALL PlayerSetBufferingCallback(PlayerHandle handle, PlayerBufferingCallback callback,
                                                      void* userData)
{
    return SetCallback(handle, &HostReports::SetBufferingCallback, callback, userData);
}

PLAYER_API int PLAYER_CALL PlayerGetBufferedTime(PlayerHandle handle, int* outMilliseconds)
{
    return ReadFromOpenSource(handle, outMilliseconds,
                              [](CPlayerContext& player) { return player.BufferedTimeMs(); });
}

PLAYER_API int PLAYER_CALL PlayerGetLastError(PlayerHandle handle, int* outReason, int* outDetail)
{
    // ReadInto handles a single value, so the checks are made here. Both pointers are tested
    // before either is written, so the host never gets a reason without its detail.
    return WithPlayer(handle, [outReason, outDetail](CPlayerContext& player) {
        if (outReason == nullptr || outDetail == nullptr) {
            return PLAYER_ERR_STATE;
        }
        // Loaded once into a local, so that the reason and the detail written below come from the
        // same failure.
        const FailureReason failure = player.m_lastFailure.Load();
        *outReason = failure.reason;
        *outDetail = failure.detail;
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerSetStartMute(PlayerHandle handle, int steps)
{
    return WithPlayer(handle, [steps](CPlayerContext& player) {
        player.m_settings.SetStartMuteSteps(steps);
        return PLAYER_OK;
    });
}

PLAYER_API int PLAYER_CALL PlayerGetTag(PlayerHandle handle, const char* key, char* buffer, int size)
{
    return WithPlayer(handle, [key, buffer, size](CPlayerContext& player) {
        if (key == nullptr || player.State() == PLAYER_STATE_CLOSED) {
            return PLAYER_ERR_STATE;
        }
        // A negative result means there is no such tag, 0 means copied, and a positive one is the
        // size needed. A title "Blue" needs 5 bytes with its closing zero: size 4 answers 5 and
        // writes nothing, size 5 answers 0.
        const int32_t copied = player.m_source.Tags().Copy(key, buffer, size);
        return copied < 0 ? PLAYER_ERR_MEDIA : static_cast<int>(copied);
    });
}

PLAYER_API int PLAYER_CALL PlayerGetHeardTime(PlayerHandle handle, int* outMilliseconds)
{
    return ReadFromOpenSource(handle, outMilliseconds,
                              [](CPlayerContext& player) { return player.HeardTimeMs(); });
}

} // extern "C"

// Defined after the extern "C" block has closed; it still gets C linkage from its declaration in
// velqo_player.h, so that include must stay. The same holds for the function below.
PLAYER_API int PLAYER_CALL PlayerQueueNext(PlayerHandle handle, const char* url)
{
    return WithPlayer(handle, [url](CPlayerContext& player) { return player.QueueNext(url); });
}

PLAYER_API int PLAYER_CALL PlayerSetNextSourceCallback(PlayerHandle handle, PlayerNextSourceCallback callback,
                                                       void* userData)
{
    return SetCallback(handle, &HostReports::SetNextSourceCallback, callback, userData);
}
