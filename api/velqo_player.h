/*
 * velqo_player.h - the public interface of VelqoPlayerLib.
 *
 * The library plays the audio of a local media file or a network stream.
 * FFmpeg demuxes and decodes; SDL2 drives the default audio output device.
 * Whatever the source, its first audio stream is delivered to the device as
 * signed 16-bit interleaved stereo at 44100 Hz.
 *
 * Threading model
 *   - Every function may be called from any thread, several at once. Calls
 *     on one handle from several threads are serialised by the library.
 *   - Callbacks arrive on these threads:
 *       state          the thread whose call changed the state (inside
 *                      PlayerOpen, PlayerPlay, PlayerPause, PlayerStop,
 *                      PlayerClose, PlayerDestroyHandle); the audio device's
 *                      thread when the end of the stream stops the player;
 *                      the unloading thread when the library is unloaded.
 *       play time      the audio device's thread, once per decoded frame.
 *       read time      the player's reader thread, once per packet read.
 *       end of stream  a short-lived thread of its own, after the state
 *                      callback has reported PLAYER_STATE_STOPPED and the
 *                      player has been rewound. It may arrive after the
 *                      handle has been destroyed, with the user value
 *                      registered when the end came.
 *     The end of the stream is reported once the device has played the last
 *     sample out (its own buffers included, up to 200 ms): a host that closes
 *     the player as soon as it hears of the end loses nothing.
 *     PlayerPlay starts the device and the reader before it reports
 *     PLAYER_STATE_PLAYING, so the first read-time and play-time reports
 *     may arrive before that state callback.
 *     A state callback made on behalf of a call runs before that call
 *     returns. No lock of the library's registry is held while a callback
 *     runs.
 *   - A callback may call any function of this interface, PlayerClose and
 *     PlayerDestroyHandle included, for its own player or another. Such a
 *     call never deadlocks. A callback must not block waiting for another
 *     thread that is itself calling into the same player. A state callback
 *     runs inside its player's operation: a transport call of another player
 *     whose operation is waiting, itself or through others, for this
 *     callback's player answers PLAYER_ERR_STATE instead of waiting for it.
 *   - No call waits on the network for long. PlayerStop, PlayerClose,
 *     PlayerPause, PlayerSeek and PlayerDestroyHandle cut off an open or a
 *     seek that another thread has blocked on an unresponsive source (that
 *     call then answers PLAYER_ERR_MEDIA), and so return within a fraction of
 *     a second; the getters and setters never wait. PlayerOpen, PlayerPlay
 *     and PlayerSeek are bounded by the open time-out.
 *   - A transport call (open, close, play, pause, stop, seek) made from a
 *     player's own reader thread while another thread stops or closes that
 *     player, or from the audio device's thread while another thread closes
 *     the device, answers PLAYER_ERR_STATE: the other thread is waiting for
 *     this one, and the player is being stopped or closed by it.
 *   - When a handle is destroyed from the player's own reader or audio
 *     device thread, the player is torn down as soon as that thread has
 *     left the callback (by the reader itself, or by a short-lived thread
 *     of the library for the device thread), not before
 *     PlayerDestroyHandle returns.
 *
 * Network sources
 *   A broken HTTP(S) connection (a reset, an error, a connection that goes
 *   silent) is resumed, with pauses of 0.25, 0.5, 1 and then 2 s between
 *   attempts, until the open time-out has passed without a packet; then the
 *   stream ends as at the end of a file (STOPPED, then the end of stream).
 *   A source that takes ranges goes on at the byte where it broke, and
 *   nothing is lost. A stream that takes no ranges (internet radio) is
 *   connected again and goes on from wherever the server is then: what it
 *   sent meanwhile is not heard, and the play time goes on from where it
 *   stood; such a stream seeks only to its start (PlayerSeek to another
 *   position answers PLAYER_ERR_MEDIA and changes nothing). A stream without
 *   a length ends when the server closes the connection cleanly (over HTTPS
 *   a break cannot be told from that close, and such a stream ends at a
 *   break too).
 *
 * Device loss
 *   When the audio device goes away while a source is open (its sound server
 *   dies, it is unplugged), nothing more is decoded: the state stays what it
 *   was, no callback is made, and the play time stands. The library opens
 *   the default device again as soon as there is one (it looks every
 *   250 ms) and playback goes on from where the device stopped, its first
 *   30 mixing steps silent as after PlayerPlay. PlayerStop, PlayerClose and
 *   PlayerDestroyHandle work as ever meanwhile; an open of another player
 *   answers PLAYER_ERR_MEDIA, and after PlayerClose an open without any
 *   device does too. A sound server that stops answering holds no call:
 *   PlayerStop, PlayerClose and PlayerDestroyHandle return within a fraction
 *   of a second, the device is let go of in the background once the server
 *   answers again, and meanwhile an open gives up on the device after a
 *   second and answers PLAYER_ERR_MEDIA.
 *
 * Single device
 *   The process has one audio device. The player that opened a source holds
 *   it until PlayerClose; while it does, PlayerOpen of any other player
 *   answers PLAYER_ERR_MEDIA and leaves the holder undisturbed.
 *
 * Results
 *   Every function returns one of the four PLAYER_OK / PLAYER_ERR_* codes.
 *   Out-parameters are written only when the result is PLAYER_OK, except for
 *   PlayerCreateHandle, which always writes its out-parameter when it is not
 *   null. A null out-pointer gives PLAYER_ERR_STATE and writes nothing.
 */
#ifndef VELQO_PLAYER_H
#define VELQO_PLAYER_H

/* Calling convention of the exports and of the callbacks. */
#if defined(_WIN32) && !defined(_WIN64)
#define PLAYER_CALL __stdcall
#else
#define PLAYER_CALL
#endif

#if defined(_WIN32)
#define PLAYER_API
#elif defined(__GNUC__)
#define PLAYER_API __attribute__((visibility("default")))
#else
#define PLAYER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque player handle, handed out as 1, 2, 3, ...; 0 is never a handle. */
typedef void* PlayerHandle;

/* Result codes. */
#define PLAYER_OK 0
#define PLAYER_ERR_STATE (-1)  /* state forbids it; creation failed; null out-pointer */
#define PLAYER_ERR_HANDLE (-6) /* the handle is not registered */
#define PLAYER_ERR_MEDIA (-13) /* the source cannot be opened, or a seek was refused */

/* Player states. */
#define PLAYER_STATE_CLOSED 0
#define PLAYER_STATE_OPENED 1
#define PLAYER_STATE_PLAYING 2
#define PLAYER_STATE_PAUSED 3
#define PLAYER_STATE_STOPPED 4

/* Called with the new state after every real change of state; the state is
 * already stored, so PlayerGetState inside the callback reports it. Thread:
 * see the threading model above. */
typedef void(PLAYER_CALL* PlayerStateCallback)(PlayerHandle handle, int state, void* userData);

/* Play time (audio device thread, each decoded frame) or read time (reader
 * thread, each packet read), in milliseconds. -2147483648 means the packet
 * carried no timestamp. */
typedef void(PLAYER_CALL* PlayerTimeCallback)(PlayerHandle handle, int milliseconds, void* userData);

/* End of stream, on a short-lived thread of its own, once the player has
 * stopped and rewound. */
typedef void(PLAYER_CALL* PlayerEosCallback)(PlayerHandle handle, void* userData);

/* Creates a player (closed; volume 64, preload 1024 KiB, time buffering
 * 2000 ms, open time-out 20 s). Writes 0 to *outHandle first, then the new
 * handle. Results: PLAYER_OK; PLAYER_ERR_STATE when no player could be made
 * or outHandle is null (then nothing is created). */
PLAYER_API int PLAYER_CALL PlayerCreateHandle(PlayerHandle* outHandle);

/* Unregisters the handle and tears the player down once no other call uses
 * it: a playing or paused player reports STOPPED then CLOSED, an opened or
 * stopped one CLOSED, before this returns. Results: PLAYER_OK,
 * PLAYER_ERR_HANDLE (also for a second destroy). */
PLAYER_API int PLAYER_CALL PlayerDestroyHandle(PlayerHandle handle);

/* Opens a file path or URL (handed to FFmpeg unchanged) with the player's
 * open time-out, plays its first audio stream, opens the audio device paused
 * and reports OPENED. Requires CLOSED. Results: PLAYER_OK; PLAYER_ERR_STATE
 * when not closed; PLAYER_ERR_MEDIA when the source cannot be opened, has no
 * audio stream, the time-out ran out, another thread's PlayerClose, PlayerStop
 * or PlayerDestroyHandle cut it off, or the device is held by another
 * player (the player then stays closed and can be opened again);
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerOpen(PlayerHandle handle, const char* url);

/* Stores timeoutSeconds as the open time-out (in every state, also when the
 * open is refused; it stays for later opens), then opens as PlayerOpen.
 * A time-out below 0 gives up at once. Results: as PlayerOpen. */
PLAYER_API int PLAYER_CALL PlayerOpenWithTimeout(PlayerHandle handle, const char* url, int timeoutSeconds);

/* Stops a playing or paused player (STOPPED), closes the source and the
 * device this player holds, and reports CLOSED unless already closed. Safe in
 * every state. Results: PLAYER_OK, PLAYER_ERR_HANDLE; PLAYER_ERR_STATE only
 * from a callback while another thread stops or closes the player (see the
 * threading model). */
PLAYER_API int PLAYER_CALL PlayerClose(PlayerHandle handle);

/* Starts or resumes playback and reports PLAYING. The first 30 mixing steps
 * after it are silent. Repeating it while playing is harmless. After the end
 * of the stream, or a stop whose rewind was put off, it first rewinds
 * (bounded by the open time-out; if that fails, it plays from where the
 * source stands, as after a refused seek). Requires not CLOSED. Results: PLAYER_OK, PLAYER_ERR_STATE,
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerPlay(PlayerHandle handle);

/* Reports STOPPED, ends reading, empties the buffers, resets the play time
 * to 0 and rewinds to the start. Playback stops at once; once it returns, no
 * play-time callback of the stopped playback arrives (it waits, holding no
 * lock, for one that is running on the device thread to return; called from
 * the player's own callbacks it does not wait, since that report may be
 * stopping the player and waiting for the calling thread). A local
 * file is rewound at once (within 100 ms, else by the next PlayerPlay); a
 * network source is rewound by the next PlayerPlay, since a new request to
 * an unresponsive server could take up to the time-out. Requires not CLOSED.
 * Results: PLAYER_OK; PLAYER_ERR_MEDIA when the rewind of a local file fails
 * or is put off (the player is stopped all the same); PLAYER_ERR_STATE;
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerStop(PlayerHandle handle);

/* Reports PAUSED; nothing is decoded or read until PlayerPlay. Pausing a
 * paused player does nothing and answers PLAYER_OK. Requires not CLOSED.
 * Results: PLAYER_OK, PLAYER_ERR_STATE, PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerPause(PlayerHandle handle);

/* Moves to the position (milliseconds; the nearest frame at or before it;
 * a negative position is the start) and drops buffered audio; the state
 * stays. Bounded by the open time-out.
 * Requires not CLOSED. Results: PLAYER_OK; PLAYER_ERR_MEDIA when the source
 * refuses the seek, the time-out runs out or another call cuts it off
 * (buffered audio is dropped all the same); PLAYER_ERR_STATE;
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSeek(PlayerHandle handle, int milliseconds);

/* Volume 0..128 (128 = unchanged samples), clamped; takes effect at the next
 * mixing step. Any state. Results: PLAYER_OK, PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetVolume(PlayerHandle handle, int volume);

/* Any state. Results: PLAYER_OK, PLAYER_ERR_STATE (null out), PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetVolume(PlayerHandle handle, int* outVolume);

/* The position of the last decoded frame in milliseconds; 0 after a stop.
 * Requires not CLOSED. Results: PLAYER_OK, PLAYER_ERR_STATE,
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetPlayTime(PlayerHandle handle, int* outMilliseconds);

/* The source's duration in milliseconds, truncated toward zero (the low 32
 * bits; a source of unknown duration gives what its marker value divides to).
 * Requires not CLOSED. Results: PLAYER_OK, PLAYER_ERR_STATE,
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetTotalTime(PlayerHandle handle, int* outMilliseconds);

/* Any state. Results: PLAYER_OK, PLAYER_ERR_STATE (null out), PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetState(PlayerHandle handle, int* outState);

/* Preload limit in KiB: the reader holds back while more is buffered; 0 means
 * no limit, a negative value stops reading. Takes effect at once; any state.
 * Results: PLAYER_OK, PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetPreloadBufferSize(PlayerHandle handle, int kibibytes);

/* Time buffering in milliseconds: decoding waits until this much audio is
 * buffered (or the end of the stream is). Takes effect at the next open; any
 * state. Results: PLAYER_OK, PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetTimeBuffering(PlayerHandle handle, int milliseconds);

/* Each registration replaces the callback and its user value as one pair; a
 * null callback switches it off. Takes effect at once; any state. Results:
 * PLAYER_OK, PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetPlayTimeCallback(PlayerHandle handle, PlayerTimeCallback callback,
                                                     void* userData);
PLAYER_API int PLAYER_CALL PlayerSetReadTimeCallback(PlayerHandle handle, PlayerTimeCallback callback,
                                                     void* userData);
PLAYER_API int PLAYER_CALL PlayerSetEosCallback(PlayerHandle handle, PlayerEosCallback callback,
                                                void* userData);
PLAYER_API int PLAYER_CALL PlayerSetStateCallback(PlayerHandle handle, PlayerStateCallback callback,
                                                  void* userData);

#ifdef __cplusplus
}
#endif

#endif /* VELQO_PLAYER_H */
