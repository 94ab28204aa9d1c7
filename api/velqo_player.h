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
 *       metadata       the player's reader thread, as a radio's name and
 *                      titles are read (see PlayerSetMetadataCallback).
 *       buffering      the audio device's thread (PlayerSetBufferingCallback).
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
 *   - Callbacks should not throw. If a C++ callback throws all the same,
 *     the library catches the exception where it called the callback and
 *     goes on as if the callback had returned: the call that made it
 *     answers what it did, and playback goes on.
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
 *   - When the system refuses the library a thread (a thread or memory
 *     limit), the call that needed it answers PLAYER_ERR_STATE and leaves
 *     the player in a state it can go on from (see PlayerPlay, PlayerSeek);
 *     an end of stream is still told, on the thread that finished it once
 *     that thread has left the player; the audio device of a player closed
 *     or destroyed from its device thread is closed, and the player torn
 *     down, once a thread can be had (the next PlayerOpen in the process
 *     closes such a device itself); nothing is torn down on the audio
 *     device's thread.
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
 * Damaged and hostile sources
 *   A source that cannot be read is refused with PLAYER_ERR_MEDIA, or plays
 *   as far as it can be read and ends as at the end of a file. Whatever
 *   numbers a source holds (durations, timestamps, sizes, such as a
 *   Matroska block lasting 2^63 - 1 ticks), the library's arithmetic on
 *   them is bounded: sums cannot overflow and differences saturate.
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
 * Forked children
 *   A child of a fork of the host may exit or exec at any time, whatever
 *   the library was doing in the parent: the library's unload does nothing
 *   in it, so it neither waits for the parent's threads nor speaks to the
 *   parent's sound server. The child must not call this interface.
 *
 * Results
 *   Every function returns one of the four PLAYER_OK / PLAYER_ERR_* codes,
 *   except PlayerErrorText, which returns a sentence, and PlayerGetTag,
 *   which also answers the length a value needs.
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

/* Opens a local file (a path, a file: URL or a Windows drive path such as
 * C:\music\a.mp3) or an http:// or https:// URL with the player's open
 * time-out. Any other scheme (pipe:, fd:, tcp:, udp:, rtsp:, ftp:, data:,
 * concat:, ...) answers PLAYER_ERR_MEDIA at once and opens nothing; what
 * the source opens in turn (HLS segments and keys, redirects) is held to
 * local files, http and https too. It plays the first audio stream, opens
 * the audio device paused and reports OPENED. Requires CLOSED. Results:
 * PLAYER_OK; PLAYER_ERR_STATE when not closed; PLAYER_ERR_MEDIA when the
 * source cannot be opened or names another scheme, has no audio stream, the
 * time-out ran out, another thread's PlayerClose, PlayerStop or
 * PlayerDestroyHandle cut it off, or the device is held by another player
 * (the player then stays closed and can be opened again); PLAYER_ERR_HANDLE. */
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
 * source stands, as after a refused seek). Requires not CLOSED. Results:
 * PLAYER_OK; PLAYER_ERR_STATE when closed (and as the threading model
 * says), also when no thread could be started for reading or for telling
 * an end this Play takes back (nothing
 * then plays: an opened or stopped player stays so, a playing or paused one
 * reports STOPPED, and a later PlayerPlay tries again); PLAYER_ERR_HANDLE. */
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
 * (buffered audio is dropped all the same); PLAYER_ERR_STATE when closed
 * (and as the threading model says), also when the seek comes after the end of the stream and no thread could
 * be started to tell that end (the end then stands: the player rewinds and
 * tells it as without the seek); PLAYER_ERR_HANDLE. */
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
 * bits of the 64-bit quotient). A source of unknown duration (a stream
 * without a length, such as internet radio, and an HLS playlist without an
 * end) gives what FFmpeg's marker value divides to, 1511828489, with no
 * special case; a file, a body of known length and a finished HLS playlist
 * give their duration.
 * Requires not CLOSED. Results: PLAYER_OK, PLAYER_ERR_STATE,
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetTotalTime(PlayerHandle handle, int* outMilliseconds);

/* Any state. Results: PLAYER_OK, PLAYER_ERR_STATE (null out), PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetState(PlayerHandle handle, int* outState);

/* Preload limit in KiB: the reader holds back while more is buffered; 0 means
 * no limit, a negative value stops reading. Takes effect at once; any state.
 * Without a limit the reader reads as fast as the source delivers and keeps
 * everything until it is played: a whole local file is held in memory, and
 * an endless source faster than real time (a live stream on a fast network)
 * grows the memory without bound, hundreds of megabytes a second, until the
 * process runs out. Debug builds of the library warn once on standard error
 * when a queue passes 256 MiB. Results: PLAYER_OK, PLAYER_ERR_HANDLE. */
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

/*
 * Since 1.1.0
 *
 * The calls below come after the twenty above, which they leave as they
 * are: a host that does not call them sees the behaviour described above.
 * They follow the same threading model and results: any thread, several at
 * once, from inside a callback too (such a call never deadlocks, and none of
 * them waits for another thread), and out-parameters written only on
 * PLAYER_OK.
 */

/* How many mixing steps each PlayerPlay, resume and PlayerSeek mutes, and the
 * device's recovery after a loss: 0 to 30, clamped (a new player has 30, the
 * behaviour described at PlayerPlay). With 0 nothing is muted: the first
 * sample of the source, or of the position sought, is the first sample
 * heard. A mixing step is at most one device buffer (1024 frames, 23 ms).
 * Takes effect at the next mixing step; any state. Results: PLAYER_OK,
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetStartMute(PlayerHandle handle, int steps);

/* The position in the source, in milliseconds, of the sample the device
 * plays at the moment of the call: the device's and the driver's buffering
 * taken off, so it trails the end of the last decoded frame (whose start
 * PlayerGetPlayTime gives) by what is buffered, up to 200 ms. It moves on through muted steps too, and
 * stands while paused or while the device is lost. 0 after PlayerOpen and
 * PlayerStop, and after the end's rewind, until the first sample played
 * since is heard; after PlayerSeek the old position goes on until the first
 * sample of the new one is heard. Never waits. Requires not CLOSED.
 * Results: PLAYER_OK, PLAYER_ERR_STATE (closed, or a null out-pointer),
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetHeardTime(PlayerHandle handle, int* outMilliseconds);

/*
 * Why an open failed, why a stream ended, what it is, and whether it waits
 * for data (since version 1.1.0)
 *
 * These calls only say more about what the twenty above answer: every
 * result of those stays as it is. Each player keeps one reason and one
 * detail, replaced by every PlayerOpen and PlayerOpenWithTimeout that gets
 * as far as opening (PLAYER_REASON_NONE when it succeeds), by every
 * PlayerSeek of an open player (PLAYER_REASON_NONE when it succeeds), and at
 * every end of the stream, just before the state callback reports STOPPED
 * (PLAYER_REASON_NONE when the source itself ended). A call answered
 * PLAYER_ERR_STATE or PLAYER_ERR_HANDLE, and every other call, leaves them
 * as they were. A new player holds PLAYER_REASON_NONE.
 *
 * Results: as for the getters above, they never wait, may be called from
 * any thread and from inside any callback, and write their out-parameters
 * only on PLAYER_OK.
 */

/* The reasons. The detail is 0 unless the line says otherwise. */
#define PLAYER_REASON_NONE 0                /* nothing failed; the source played to its end */
#define PLAYER_REASON_NO_SUCH_FILE 1        /* the file does not exist */
#define PLAYER_REASON_NOT_MEDIA 2           /* the source is not a media file FFmpeg reads */
#define PLAYER_REASON_NO_AUDIO_STREAM 3     /* the media holds no audio stream */
#define PLAYER_REASON_SCHEME_NOT_PLAYED 4   /* the URL's scheme is not one the library plays */
#define PLAYER_REASON_HOST_NOT_FOUND 5      /* the server's name could not be resolved */
#define PLAYER_REASON_CONNECTION_REFUSED 6  /* the server refused the connection */
#define PLAYER_REASON_HTTP_STATUS 7         /* the server answered an HTTP error; detail: the status */
#define PLAYER_REASON_CERTIFICATE_REFUSED 8 /* the server's TLS certificate was not trusted */
#define PLAYER_REASON_TIMED_OUT 9           /* the open time-out ran out (open or seek) */
#define PLAYER_REASON_NETWORK_GAVE_UP 10    /* the stream broke and did not come back within the time-out */
#define PLAYER_REASON_DEVICE_UNAVAILABLE 11 /* no audio output device could be opened */
#define PLAYER_REASON_DEVICE_HELD 12        /* another player holds the audio device */
#define PLAYER_REASON_SEEK_REFUSED 13       /* the source refused the seek */
#define PLAYER_REASON_CUT_OFF 14 /* another thread's close, stop, pause, seek or destroy cut it off */
#define PLAYER_REASON_OTHER 15   /* any other failure; detail: FFmpeg's error code, or 0 */

/* Writes the reason and detail last stored (see above) to *outReason and
 * *outDetail. Any state. Results: PLAYER_OK; PLAYER_ERR_STATE when either
 * out-pointer is null (nothing is written); PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetLastError(PlayerHandle handle, int* outReason, int* outDetail);

/* A tag of the open source, from its metadata as it opened (the container's
 * first, then its audio stream's): key is a name such as "title",
 * "artist", "album", "album_artist", "date", "track", "genre" or "comment",
 * matched in any letter case, as FFmpeg names the tags of every container.
 * Copies the value, UTF-8 with its closing zero, into buffer (size bytes).
 * Requires not CLOSED; any thread, callbacks included; never waits.
 * Results: PLAYER_OK when the value was copied; a positive number, the
 * bytes it needs with the closing zero, when buffer is null or size is too
 * small (nothing is written then); PLAYER_ERR_MEDIA when the source has no
 * such tag; PLAYER_ERR_STATE when closed or key is null; PLAYER_ERR_HANDLE.
 * Ask with a null buffer first for a value of any length. */
PLAYER_API int PLAYER_CALL PlayerGetTag(PlayerHandle handle, const char* key, char* buffer, int size);

/* What a radio says about itself (ICY metadata): key is "icy-name" (the
 * station's name, once per open, from the response's headers) or
 * "StreamTitle" (what plays now, each time it changes, also across a
 * reconnection of the same source, once per change). value is UTF-8; text
 * a station sends that is not UTF-8 is read as Latin-1. Both strings are the
 * library's, valid until the callback returns. Thread: the player's reader
 * thread, as it reads the block, which is ahead of what is heard by what is
 * buffered; no lock of the library is held, and the callback may call any
 * function, as the read-time callback may. */
typedef void(PLAYER_CALL* PlayerMetadataCallback)(PlayerHandle handle, const char* key, const char* value,
                                                  void* userData);

/* Registers the metadata callback, as the four above are registered. An open
 * made while one is registered asks an HTTP(S) server for ICY metadata
 * ("Icy-MetaData: 1"); without one, the request is as it was and nothing is
 * reported (metadata a server sends unasked is taken out of the stream all
 * the same). A registration takes effect for reports at once, and for the
 * request at the next open. Any state. Results: PLAYER_OK,
 * PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetMetadataCallback(PlayerHandle handle, PlayerMetadataCallback callback,
                                                     void* userData);

/* Playback has started (waiting 1) or stopped (waiting 0) waiting for data:
 * playing, the player has no audio left to play, and plays silence until
 * the time buffering is buffered again (or the end of the stream is), as at
 * the start of a network stream, or when a connection stalls or delivers
 * more slowly than the audio plays. A start is reported once the wait has
 * lasted 100 ms (a queue that runs dry and fills again within that time is
 * no wait); its stop with the first audio decoded after it, before the
 * play-time report of that audio. A wait that a stop, a close or the end of
 * the stream ends is not reported as stopped unless audio is decoded again
 * after it (the state callback tells of the stop). With a time buffering of
 * 0 the player waits for each packet without playing silence, and reports
 * nothing. Thread: the audio device's thread, as the play-time callback,
 * and with the same rules: keep it short, the device waits for it. */
typedef void(PLAYER_CALL* PlayerBufferingCallback)(PlayerHandle handle, int waiting, void* userData);

/* Registers the buffering callback, as the four above are registered; takes
 * effect at once; any state. Results: PLAYER_OK, PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetBufferingCallback(PlayerHandle handle, PlayerBufferingCallback callback,
                                                      void* userData);

/* How much audio the queue holds ahead of the decoder, in milliseconds (the
 * packets read and not yet decoded). Requires not CLOSED; any thread,
 * callbacks included. Results: PLAYER_OK, PLAYER_ERR_STATE (closed, or a
 * null out-pointer), PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerGetBufferedTime(PlayerHandle handle, int* outMilliseconds);

/* A short English sentence for a reason, such as "The file does not
 * exist.": a static string, never null and never freed, which stays valid
 * while the library is loaded. A value that is no reason gives "Unknown
 * reason.". Takes no handle; any thread. */
PLAYER_API const char* PLAYER_CALL PlayerErrorText(int reason);

/*
 * Gapless playback (since version 1.1.0)
 *
 * A next source follows the current one without a gap: the reader opens it
 * ahead of time, in the background, once it has read the current source to
 * its end, and the next source's first sample follows the current source's
 * last one in the same device buffer, with no mute and no silence between.
 * Encoder delay and padding are taken off where FFmpeg's decoders report
 * them (the LAME/Xing header of MP3, AAC priming in MP4, Opus pre-skip,
 * Vorbis), so that what is heard equals FFmpeg's decoding of the sources
 * one after the other. The state stays PLAYING across the seam; from the
 * seam on, the play time, the total time and the heard time are those of
 * the next source, which is then the current one (a source after it can be
 * named again). The end-of-stream callback comes only after the last
 * source.
 */

/* What became of the next source: result PLAYER_OK when its first sample is
 * about to be played (reason PLAYER_REASON_NONE); PLAYER_ERR_MEDIA when it
 * could not be opened, with the reason (PLAYER_REASON_*, as
 * PlayerGetLastError gives for an open), and the current source then ends
 * as it would have without it. Thread: PLAYER_OK comes on the audio
 * device's thread, as the play-time callback, with the same rules: keep it
 * short, the device waits for it. PLAYER_ERR_MEDIA comes on the player's
 * reader thread, with no lock of the library held, as the read-time
 * callback. Either may call any function. */
typedef void(PLAYER_CALL* PlayerNextSourceCallback)(PlayerHandle handle, int result, int reason,
                                                    void* userData);

/* Names the source that follows the current one (a path or URL, as for
 * PlayerOpen, through the same schemes: one that does not play answers
 * PLAYER_ERR_MEDIA at once), replacing one named before; a null url takes
 * the next source back, and the current source then ends as it would have.
 * Another next source can be named at any time until the current source's
 * last sample has been decoded: a next source named after the reader has
 * already opened and begun to read the one named before replaces it, the
 * packets read of it being dropped. PlayerStop, PlayerSeek, PlayerClose and
 * so any later PlayerOpen take the next source back (a Seek that comes once
 * the seam is being decoded finds the next source current, and seeks it;
 * a Stop or Close then leaves it current without the callback).
 * The call only names the source: the reader opens it, with the open
 * time-out of PlayerOpenWithTimeout, once it has read the current source to
 * its end, which is ahead of what is heard by what it has buffered (the
 * preload limit, the whole rest of a file without one). Requires not
 * CLOSED. Results: PLAYER_OK; PLAYER_ERR_MEDIA (a scheme that does not
 * play); PLAYER_ERR_STATE when closed, or when the current source's end is
 * already being played out (too late to follow it); PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerQueueNext(PlayerHandle handle, const char* url);

/* Registers the next-source callback, as the four above are registered;
 * takes effect at once; any state. Results: PLAYER_OK, PLAYER_ERR_HANDLE. */
PLAYER_API int PLAYER_CALL PlayerSetNextSourceCallback(PlayerHandle handle, PlayerNextSourceCallback callback,
                                                       void* userData);

#ifdef __cplusplus
}
#endif

#endif /* VELQO_PLAYER_H */
