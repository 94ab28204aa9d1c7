// VelqoPlayer.cs - the .NET binding of VelqoPlayerLib, for .NET and Mono.
//
// Player wraps one native player handle: its members are the C functions of
// velqo_player.h, its callbacks are .NET events, and every result other than
// PLAYER_OK becomes a PlayerException carrying the code (a refused open or
// seek a PlayerMediaException, carrying the library's reason too).
//
// Native library
//   32-bit Windows  velqoplayer.dll, whose exports carry the standard-call
//                   decoration only (_PlayerOpen@8 and so on).
//   Linux           libvelqoplayer.so.1 (the run-time name of the library),
//                   plain names.
//   elsewhere       "velqoplayer", plain names; the runtime adds the
//                   platform's prefix and suffix.
//   The declaration set is chosen when the first player is made; nothing has
//   to be configured. The calling convention follows PLAYER_CALL: standard
//   call on 32-bit Windows, the C convention everywhere else (on 64-bit
//   targets the two are the same).
//
// Callbacks
//   The library calls four static delegates that live as long as the
//   application domain, so no callback can ever reach a collected delegate,
//   not even one the library copied before the player went away (the end of
//   stream is announced from such a copy). The user value the library hands
//   back is a small number that names the Player in a table; a number no
//   longer in the table is ignored.
//
// Lifetime
//   A Player whose source is open (from the Opened state change until the
//   Closed one) is kept reachable by that table, so playback does not stop
//   because the host dropped its last reference while waiting for the end.
//   A closed Player that becomes unreachable is destroyed by the finalizer of
//   its handle. When the process exits, every player still alive has its
//   callbacks switched off and is destroyed while the runtime can still run
//   code, before the library's own exit handler would tear it down.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;

namespace Velqo
{
    /// <summary>The states of a player.</summary>
    public enum PlayerState
    {
        /// <summary>No source is open.</summary>
        Closed = 0,
        /// <summary>A source and the audio device are open; nothing plays yet.</summary>
        Opened = 1,
        /// <summary>Playing.</summary>
        Playing = 2,
        /// <summary>Paused: nothing is decoded or read.</summary>
        Paused = 3,
        /// <summary>Stopped and rewound to the start, by Stop or at the end of the stream.</summary>
        Stopped = 4,
    }

    /// <summary>The library's error results.</summary>
    public enum PlayerErrorCode
    {
        /// <summary>PLAYER_ERR_STATE (-1): the state forbids the call, or no player could be made.</summary>
        State = -1,
        /// <summary>PLAYER_ERR_HANDLE (-6): the handle is not a registered player.</summary>
        Handle = -6,
        /// <summary>PLAYER_ERR_MEDIA (-13): the source cannot be opened, or a seek or rewind was refused.</summary>
        Media = -13,
    }

    /// <summary>
    /// Why an open or a seek failed, or why a stream ended (PLAYER_REASON_* of
    /// the header, read with PlayerGetLastError).
    /// </summary>
    public enum PlayerFailureReason
    {
        /// <summary>Nothing failed; the source played to its end.</summary>
        None = 0,
        /// <summary>The file does not exist.</summary>
        NoSuchFile = 1,
        /// <summary>The source is not a media file FFmpeg reads.</summary>
        NotMedia = 2,
        /// <summary>The media holds no audio stream.</summary>
        NoAudioStream = 3,
        /// <summary>The URL's scheme is not one the library plays.</summary>
        SchemeNotPlayed = 4,
        /// <summary>The server's name could not be resolved.</summary>
        HostNotFound = 5,
        /// <summary>The server refused the connection.</summary>
        ConnectionRefused = 6,
        /// <summary>The server answered an HTTP error; the detail is the status.</summary>
        HttpStatus = 7,
        /// <summary>The server's TLS certificate was not trusted.</summary>
        CertificateRefused = 8,
        /// <summary>The open time-out ran out (open or seek).</summary>
        TimedOut = 9,
        /// <summary>The stream broke and did not come back within the time-out.</summary>
        NetworkGaveUp = 10,
        /// <summary>No audio output device could be opened.</summary>
        DeviceUnavailable = 11,
        /// <summary>Another player holds the audio device.</summary>
        DeviceHeld = 12,
        /// <summary>The source refused the seek.</summary>
        SeekRefused = 13,
        /// <summary>Another thread's close, stop, pause or destroy cut the call off.</summary>
        CutOff = 14,
        /// <summary>Any other failure; the detail is FFmpeg's error code, or 0.</summary>
        Other = 15,
    }

    /// <summary>
    /// A library function answered something other than PLAYER_OK. A refused
    /// open or seek throws the <see cref="PlayerMediaException"/> subclass,
    /// which says why; an open of a local path that does not exist or is a
    /// directory throws its <see cref="SourceFileException"/> subclass.
    /// </summary>
    public class PlayerException : Exception
    {
        /// <summary>Makes the exception for a result of a library function.</summary>
        /// <param name="function">The C name of the function, e.g. "PlayerOpen".</param>
        /// <param name="code">The result it returned.</param>
        public PlayerException(string function, int code) : this(function, code, Describe(function, code))
        {
        }

        /// <summary>Makes the exception with a message of its own.</summary>
        protected PlayerException(string function, int code, string message) : base(message)
        {
            Function = function;
            Code = code;
        }

        /// <summary>The result code the library returned: -1, -6 or -13.</summary>
        public int Code { get; private set; }

        /// <summary>The result code as an enumeration value.</summary>
        public PlayerErrorCode ErrorCode
        {
            get { return (PlayerErrorCode)Code; }
        }

        /// <summary>The C name of the function that returned it, e.g. "PlayerOpen".</summary>
        public string Function { get; private set; }

        static string Describe(string function, int code)
        {
            string reason;
            switch (code) {
            case -1:
                switch (function) {
                case "PlayerCreateHandle":
                    reason = "no player could be made";
                    break;
                case "PlayerOpen":
                case "PlayerOpenWithTimeout":
                    reason = "the player is not closed, or another thread is stopping or closing it";
                    break;
                case "PlayerClose":
                    reason = "another thread is stopping or closing the player";
                    break;
                default:
                    reason = "the player is closed, or another thread is stopping or closing it";
                    break;
                }
                break;
            case -6:
                reason = "the handle is not a registered player";
                break;
            case -13:
                switch (function) {
                case "PlayerStop":
                    reason = "the rewind failed; the player is stopped all the same";
                    break;
                case "PlayerSeek":
                    reason = "the source refused the seek; buffered audio was dropped all the same";
                    break;
                default:
                    // The causes velqo_player.h gives; the same words as the
                    // Python binding's.
                    reason = "the source cannot be opened or has no audio stream, the open time-out ran out, " +
                             "a close, stop or destroy from another thread cut the open off, " +
                             "or another player holds the audio device";
                    break;
                }
                break;
            default:
                reason = "unexpected result";
                break;
            }
            return function + " failed (" + code + "): " + reason + ".";
        }
    }

    /// <summary>
    /// PLAYER_ERR_MEDIA (-13) from an open or a seek, with the library's
    /// reason for it and its detail (the HTTP status for
    /// <see cref="PlayerFailureReason.HttpStatus"/>).
    /// </summary>
    public class PlayerMediaException : PlayerException
    {
        /// <summary>Makes the exception for a refused open or seek.</summary>
        /// <param name="function">"PlayerOpen", "PlayerOpenWithTimeout" or "PlayerSeek".</param>
        /// <param name="reason">The library's reason.</param>
        /// <param name="detail">Its detail.</param>
        public PlayerMediaException(string function, PlayerFailureReason reason, int detail)
            : this(function, reason, detail, function + " failed (-13): " + Describe(reason, detail))
        {
        }

        /// <summary>Makes the exception with a message of its own.</summary>
        protected PlayerMediaException(string function, PlayerFailureReason reason, int detail, string message)
            : base(function, (int)PlayerErrorCode.Media, message)
        {
            FailureReason = reason;
            Detail = detail;
        }

        /// <summary>Why the open or seek failed.</summary>
        public PlayerFailureReason FailureReason { get; private set; }

        /// <summary>The HTTP status for HttpStatus, FFmpeg's error code or 0 for Other, else 0.</summary>
        public int Detail { get; private set; }

        static string Describe(PlayerFailureReason reason, int detail)
        {
            string text = Player.ErrorText(reason);
            return reason == PlayerFailureReason.HttpStatus ? text.TrimEnd('.') + " (" + detail + ")." : text;
        }
    }

    /// <summary>
    /// PLAYER_ERR_MEDIA (-13) from an open of a local path that does not exist
    /// or is a directory: the binding looks at the path itself once the
    /// library has refused it.
    /// </summary>
    public sealed class SourceFileException : PlayerMediaException
    {
        /// <summary>Makes the exception for a refused open of a local path.</summary>
        /// <param name="function">"PlayerOpen" or "PlayerOpenWithTimeout".</param>
        /// <param name="path">The path as given.</param>
        /// <param name="reason">"no such file" or "it is a directory".</param>
        /// <param name="failure">The library's reason.</param>
        public SourceFileException(string function, string path, string reason, PlayerFailureReason failure)
            : base(function, failure, 0, function + " failed (-13): " + reason + ": " + path + ".")
        {
            Path = path;
            Reason = reason;
        }

        /// <summary>The path as given to Open.</summary>
        public string Path { get; private set; }

        /// <summary>The cause in words: "no such file" or "it is a directory".</summary>
        public string Reason { get; private set; }
    }

    /// <summary>Data of <see cref="Player.StateChanged"/>.</summary>
    public sealed class PlayerStateEventArgs : EventArgs
    {
        /// <summary>Makes the data for a state change.</summary>
        public PlayerStateEventArgs(PlayerState state)
        {
            State = state;
        }

        /// <summary>The new state, already stored: <see cref="Player.State"/> reports it too.</summary>
        public PlayerState State { get; private set; }
    }

    /// <summary>Data of <see cref="Player.PlayTimeChanged"/> and <see cref="Player.ReadTimeChanged"/>.</summary>
    public sealed class PlayerTimeEventArgs : EventArgs
    {
        /// <summary>Makes the data for a time report.</summary>
        public PlayerTimeEventArgs(int milliseconds)
        {
            Milliseconds = milliseconds;
        }

        /// <summary>The time in milliseconds, or <see cref="Player.NoTimestamp"/>.</summary>
        public int Milliseconds { get; private set; }

        /// <summary>False when the packet carried no timestamp.</summary>
        public bool HasTimestamp
        {
            get { return Milliseconds != Player.NoTimestamp; }
        }
    }

    /// <summary>Data of <see cref="Player.MetadataChanged"/>.</summary>
    public sealed class PlayerMetadataEventArgs : EventArgs
    {
        /// <summary>Makes the data for a metadata report.</summary>
        public PlayerMetadataEventArgs(string key, string value)
        {
            Key = key;
            Value = value;
        }

        /// <summary>"icy-name" (the station's name) or "StreamTitle" (what plays now).</summary>
        public string Key { get; private set; }

        /// <summary>The value.</summary>
        public string Value { get; private set; }
    }

    /// <summary>Data of <see cref="Player.BufferingChanged"/>.</summary>
    public sealed class PlayerBufferingEventArgs : EventArgs
    {
        /// <summary>Makes the data for a buffering report.</summary>
        public PlayerBufferingEventArgs(bool waiting)
        {
            Waiting = waiting;
        }

        /// <summary>True as a wait for data begins, false as it ends.</summary>
        public bool Waiting { get; private set; }
    }

    /// <summary>Data of <see cref="Player.NextSource"/>.</summary>
    public sealed class PlayerNextSourceEventArgs : EventArgs
    {
        /// <summary>Makes the data for a next-source report.</summary>
        public PlayerNextSourceEventArgs(PlayerFailureReason reason)
        {
            Reason = reason;
        }

        /// <summary>None: the next source is heard; otherwise why it could not be opened.</summary>
        public PlayerFailureReason Reason { get; private set; }
    }

    /// <summary>Data of <see cref="Player.CallbackException"/>.</summary>
    public sealed class PlayerCallbackExceptionEventArgs : EventArgs
    {
        /// <summary>Makes the data for an exception thrown by an event handler.</summary>
        public PlayerCallbackExceptionEventArgs(Player player, Exception exception)
        {
            Player = player;
            Exception = exception;
        }

        /// <summary>The player whose event was being raised.</summary>
        public Player Player { get; private set; }

        /// <summary>What the handler threw.</summary>
        public Exception Exception { get; private set; }
    }

    /// <summary>
    /// The native handle of a player. Releasing an owned handle destroys the
    /// player (PlayerDestroyHandle), also from the finalizer.
    /// </summary>
    public sealed class PlayerSafeHandle : SafeHandle
    {
        readonly bool m_ownsHandle;
        int m_routeId; // the callback table entry of the Player using this handle; 0 for none

        /// <summary>
        /// Wraps a handle made elsewhere in the process, for instance by native
        /// code that uses the library too. With <paramref name="ownsHandle"/>
        /// true, releasing this handle destroys the player.
        /// </summary>
        public PlayerSafeHandle(IntPtr existingHandle, bool ownsHandle) : base(IntPtr.Zero, ownsHandle)
        {
            m_ownsHandle = ownsHandle;
            SetHandle(existingHandle);
        }

        /// <summary>True for 0, which is never a player handle.</summary>
        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        internal bool OwnsHandle
        {
            get { return m_ownsHandle; }
        }

        // Binds the handle to the callback table entry of its Player; a handle
        // serves one Player at a time, since the callbacks belong to one.
        internal void Attach(int routeId)
        {
            if (Interlocked.CompareExchange(ref m_routeId, routeId, 0) != 0) {
                throw new ArgumentException("The handle already belongs to a Player.", "handle");
            }
        }

        internal void Detach()
        {
            CallbackRouter.Remove(Interlocked.Exchange(ref m_routeId, 0));
        }

        /// <summary>Destroys the player. Its Player raises no event afterwards.</summary>
        protected override bool ReleaseHandle()
        {
            bool destroyed = NativeBinding.Api.DestroyHandle(handle) == 0;
            Detach();
            return destroyed;
        }

        /// <summary>
        /// A handle that does not own the player lets go of its Player's
        /// events here, since ReleaseHandle does not run for it.
        /// </summary>
        protected override void Dispose(bool disposing)
        {
            base.Dispose(disposing);
            if (!m_ownsHandle) {
                Detach();
            }
        }
    }

    /// <summary>
    /// One player of VelqoPlayerLib: plays the first audio stream of a file or
    /// URL on the default audio device. Every member may be called from any
    /// thread, also from the player's own event handlers (Close and Dispose
    /// included); the library serialises calls on one player. A failed call
    /// throws <see cref="PlayerException"/>; a call after Dispose throws
    /// <see cref="ObjectDisposedException"/>.
    /// </summary>
    /// <remarks>
    /// The process has one audio device: while one player has a source open,
    /// opening another fails with <see cref="PlayerErrorCode.Media"/>. An open
    /// player stays alive until it is closed or disposed, even without a
    /// reference to it.
    /// </remarks>
    public sealed class Player : IDisposable
    {
        /// <summary>The time reported for a packet that carried no timestamp.</summary>
        public const int NoTimestamp = int.MinValue;

        readonly PlayerSafeHandle m_handle;

        /// <summary>
        /// Makes a closed player (PlayerCreateHandle): volume 64, preload
        /// 1024 KiB, time buffering 2000 ms, open time-out 20 s.
        /// </summary>
        /// <exception cref="DllNotFoundException">The native library cannot be loaded.</exception>
        public Player() : this(CreateHandle(), true)
        {
        }

        /// <summary>
        /// Drives a player whose handle was made elsewhere. The four callbacks
        /// of that player are replaced by this object's events. Dispose
        /// disposes the handle, which destroys the player when the handle owns
        /// it.
        /// </summary>
        public Player(PlayerSafeHandle handle) : this(handle, false)
        {
        }

        Player(PlayerSafeHandle handle, bool created)
        {
            if (handle == null) {
                throw new ArgumentNullException("handle");
            }
            if (handle.IsInvalid || handle.IsClosed) {
                throw new ArgumentException("The handle is invalid or closed.", "handle");
            }
            m_handle = handle;
            NativeApi api = NativeBinding.Api;
            int routeId = CallbackRouter.Add(this, handle);
            try {
                handle.Attach(routeId);
            } catch {
                CallbackRouter.Remove(routeId);
                throw;
            }
            try {
                m_routeId = routeId;
                m_metadataChanged = new OptionalCallback<PlayerMetadataEventArgs>(this, api.SetMetadataCallback,
                                                                                  "PlayerSetMetadataCallback");
                m_bufferingChanged = new OptionalCallback<PlayerBufferingEventArgs>(this, api.SetBufferingCallback,
                                                                                    "PlayerSetBufferingCallback");
                m_nextSource = new OptionalCallback<PlayerNextSourceEventArgs>(this, api.SetNextSourceCallback,
                                                                               "PlayerSetNextSourceCallback");
                IntPtr user = new IntPtr(routeId);
                using (var lease = Lease()) {
                    Check(api.SetStateCallback(lease.Handle, true, user), "PlayerSetStateCallback");
                    Check(api.SetPlayTimeCallback(lease.Handle, true, user), "PlayerSetPlayTimeCallback");
                    Check(api.SetReadTimeCallback(lease.Handle, true, user), "PlayerSetReadTimeCallback");
                    Check(api.SetEosCallback(lease.Handle, true, user), "PlayerSetEosCallback");
                    int state;
                    if (api.GetState(lease.Handle, out state) == 0 && state != (int)PlayerState.Closed) {
                        CallbackRouter.Root(routeId, this);
                    }
                }
            } catch {
                if (created) {
                    handle.Dispose();
                } else {
                    handle.Detach();
                }
                throw;
            }
        }

        /// <summary>
        /// After every real change of state. Raised on the thread whose call
        /// changed it (inside Open, Play, Pause, Stop, Close or Dispose, before
        /// that call returns), or on the audio device's thread when the end of
        /// the stream stops the player.
        /// </summary>
        public event EventHandler<PlayerStateEventArgs> StateChanged;

        /// <summary>
        /// The position of each decoded frame, in milliseconds. Raised on the
        /// audio device's thread, once per frame: a slow handler delays the
        /// sound.
        /// </summary>
        public event EventHandler<PlayerTimeEventArgs> PlayTimeChanged;

        /// <summary>
        /// The timestamp of each packet read, in milliseconds. Raised on the
        /// player's reader thread, once per packet.
        /// </summary>
        public event EventHandler<PlayerTimeEventArgs> ReadTimeChanged;

        /// <summary>
        /// What a radio says of itself (ICY metadata): "icy-name" once per
        /// open, "StreamTitle" each time the title changes. While a handler is
        /// attached, an open asks the server for this metadata
        /// (PlayerSetMetadataCallback), so attach it before Open. Raised on
        /// the player's reader thread.
        /// </summary>
        public event EventHandler<PlayerMetadataEventArgs> MetadataChanged
        {
            add { m_metadataChanged.Add(value); }
            remove { m_metadataChanged.Remove(value); }
        }

        /// <summary>
        /// Playback has started (Waiting true) or stopped waiting for data
        /// (PlayerSetBufferingCallback): a wait is reported once it has lasted
        /// 100 ms, its end with the first audio after it. Raised on the audio
        /// device's thread: a slow handler delays the sound.
        /// </summary>
        public event EventHandler<PlayerBufferingEventArgs> BufferingChanged
        {
            add { m_bufferingChanged.Add(value); }
            remove { m_bufferingChanged.Remove(value); }
        }

        /// <summary>
        /// What became of the source named by <see cref="QueueNext"/>
        /// (PlayerSetNextSourceCallback): Reason None as its first sample is
        /// about to be played, raised on the audio device's thread (a slow
        /// handler delays the sound); or why it could not be opened, raised on
        /// the player's reader thread, and the current source then ends as
        /// without it. Since 1.1.0.
        /// </summary>
        public event EventHandler<PlayerNextSourceEventArgs> NextSource
        {
            add { m_nextSource.Add(value); }
            remove { m_nextSource.Remove(value); }
        }

        // These native callbacks are registered only while a handler is
        // attached: without one, opens ask for nothing more than before, and
        // the library does not call into the runtime for nothing.
        OptionalCallback<PlayerMetadataEventArgs> m_metadataChanged;
        OptionalCallback<PlayerBufferingEventArgs> m_bufferingChanged;
        OptionalCallback<PlayerNextSourceEventArgs> m_nextSource;
        int m_routeId;

        sealed class OptionalCallback<TArgs> where TArgs : EventArgs
        {
            readonly object m_lock = new object();
            readonly Func<IntPtr, bool, IntPtr, int> m_register;
            readonly string m_function;
            readonly Player m_player;
            EventHandler<TArgs> m_handlers;

            public OptionalCallback(Player player, Func<IntPtr, bool, IntPtr, int> register, string function)
            {
                m_player = player;
                m_register = register;
                m_function = function;
            }

            public void Add(EventHandler<TArgs> handler)
            {
                lock (m_lock) {
                    bool first = m_handlers == null;
                    m_handlers += handler;
                    if (first && m_handlers != null) {
                        Register(true);
                    }
                }
            }

            public void Remove(EventHandler<TArgs> handler)
            {
                lock (m_lock) {
                    bool had = m_handlers != null;
                    m_handlers -= handler;
                    if (had && m_handlers == null) {
                        Register(false);
                    }
                }
            }

            public void Raise(TArgs args)
            {
                EventHandler<TArgs> handlers = m_handlers;
                if (handlers != null) {
                    handlers(m_player, args);
                }
            }

            void Register(bool on)
            {
                using (var lease = m_player.Lease()) {
                    Check(m_register(lease.Handle, on, new IntPtr(on ? m_player.m_routeId : 0)), m_function);
                }
            }
        }

        /// <summary>
        /// The source has played to its end; the player is already stopped and
        /// rewound. Raised on a short-lived thread of its own, after
        /// StateChanged reported <see cref="PlayerState.Stopped"/>.
        /// </summary>
        public event EventHandler EndOfStream;

        /// <summary>
        /// An event handler of any player threw. The exception cannot travel
        /// through the library's threads, so it is handed to this event on the
        /// thread that raised the event; without a handler it is thrown again
        /// on a thread-pool thread, where it ends the process as any unhandled
        /// exception does.
        /// </summary>
        public static event EventHandler<PlayerCallbackExceptionEventArgs> CallbackException;

        /// <summary>The native handle.</summary>
        public PlayerSafeHandle Handle
        {
            get { return m_handle; }
        }

        /// <summary>
        /// Opens a file path or URL (PlayerOpen) with the player's open
        /// time-out, and the audio device, paused. Requires Closed. A url that
        /// names an existing file is that file, whatever it looks like
        /// ("Intro: Live.mp3" is no URL).
        /// </summary>
        /// <exception cref="SourceFileException">The url is a local path that does
        /// not exist or is a directory (the player stays closed).</exception>
        /// <exception cref="PlayerException">Media: the source cannot be opened, has
        /// no audio stream, the time-out ran out, another thread cut the open
        /// off, or another player holds the device (the player stays closed).
        /// State: not closed.</exception>
        public void Open(string url)
        {
            byte[] bytes = Utf8(LibrarySource(url));
            using (var lease = Lease()) {
                CheckOpen(NativeBinding.Api.Open(lease.Handle, bytes), "PlayerOpen", url, false, lease.Handle);
            }
        }

        /// <summary>
        /// Stores the open time-out in seconds (kept for later opens, also when
        /// this one fails; below 0 gives up at once), then opens as
        /// <see cref="Open(string)"/> (PlayerOpenWithTimeout).
        /// </summary>
        public void Open(string url, int timeoutSeconds)
        {
            byte[] bytes = Utf8(LibrarySource(url));
            using (var lease = Lease()) {
                CheckOpen(NativeBinding.Api.OpenWithTimeout(lease.Handle, bytes, timeoutSeconds), "PlayerOpenWithTimeout",
                          url, false, lease.Handle);
            }
        }

        /// <summary>
        /// Opens a local file as <see cref="Open(string)"/> does; the file is
        /// always a path, never taken for a URL.
        /// </summary>
        /// <exception cref="SourceFileException">The file does not exist or is a
        /// directory (the player stays closed).</exception>
        public void Open(FileInfo file)
        {
            string path = PathOf(file);
            byte[] bytes = Utf8(FileUrl(path));
            using (var lease = Lease()) {
                CheckOpen(NativeBinding.Api.Open(lease.Handle, bytes), "PlayerOpen", path, true, lease.Handle);
            }
        }

        /// <summary>
        /// Opens a local file as <see cref="Open(string, int)"/> does; the file
        /// is always a path, never taken for a URL.
        /// </summary>
        public void Open(FileInfo file, int timeoutSeconds)
        {
            string path = PathOf(file);
            byte[] bytes = Utf8(FileUrl(path));
            using (var lease = Lease()) {
                CheckOpen(NativeBinding.Api.OpenWithTimeout(lease.Handle, bytes, timeoutSeconds), "PlayerOpenWithTimeout",
                          path, true, lease.Handle);
            }
        }

        /// <summary>
        /// Stops, closes the source and the device (PlayerClose). Safe in every
        /// state.
        /// </summary>
        public void Close()
        {
            using (var lease = Lease()) {
                Check(NativeBinding.Api.Close(lease.Handle), "PlayerClose");
            }
        }

        /// <summary>
        /// Starts or resumes (PlayerPlay). The first 30 mixing steps after it
        /// are silent. Requires a source.
        /// </summary>
        public void Play()
        {
            using (var lease = Lease()) {
                Check(NativeBinding.Api.Play(lease.Handle), "PlayerPlay");
            }
        }

        /// <summary>Pauses (PlayerPause). Requires a source.</summary>
        public void Pause()
        {
            using (var lease = Lease()) {
                Check(NativeBinding.Api.Pause(lease.Handle), "PlayerPause");
            }
        }

        /// <summary>
        /// Stops and rewinds to the start (PlayerStop). Requires a source.
        /// Media: the rewind failed, the player is stopped all the same.
        /// </summary>
        public void Stop()
        {
            using (var lease = Lease()) {
                Check(NativeBinding.Api.Stop(lease.Handle), "PlayerStop");
            }
        }

        /// <summary>
        /// Moves to a position in milliseconds (PlayerSeek); the state stays.
        /// Requires a source. Media (a <see cref="PlayerMediaException"/>): the
        /// source refused the seek, the time-out ran out or another call cut it
        /// off.
        /// </summary>
        public void Seek(int milliseconds)
        {
            using (var lease = Lease()) {
                CheckWithReason(NativeBinding.Api.Seek(lease.Handle, milliseconds), "PlayerSeek", lease.Handle);
            }
        }

        /// <summary>
        /// Why the last open or seek failed, or why the stream ended
        /// (PlayerGetLastError); detail is the HTTP status for HttpStatus.
        /// None after an open or seek that succeeded and after a source that
        /// played to its end. Any state.
        /// </summary>
        public PlayerFailureReason GetLastError(out int detail)
        {
            int reason;
            using (var lease = Lease()) {
                Check(NativeBinding.Api.GetLastError(lease.Handle, out reason, out detail), "PlayerGetLastError");
            }
            return (PlayerFailureReason)reason;
        }

        /// <summary>
        /// A tag of the open source (PlayerGetTag), such as "title", "artist",
        /// "album", "date" or "track", in any letter case; null when the
        /// source has no such tag or no source is open.
        /// </summary>
        public string GetTag(string key)
        {
            if (key == null) {
                throw new ArgumentNullException("key");
            }
            byte[] name = Utf8(key);
            using (var lease = Lease()) {
                for (;;) {
                    int needed = NativeBinding.Api.GetTag(lease.Handle, name, null, 0);
                    if (needed == (int)PlayerErrorCode.Media || needed == (int)PlayerErrorCode.State) {
                        return null;
                    }
                    if (needed < 0) {
                        Check(needed, "PlayerGetTag");
                    }
                    var buffer = new byte[needed];
                    if (NativeBinding.Api.GetTag(lease.Handle, name, buffer, needed) == 0) {
                        return Encoding.UTF8.GetString(buffer, 0, needed - 1);
                    }
                    // Another source opened meanwhile, with a longer value: ask again.
                }
            }
        }

        /// <summary>The library's English sentence for a reason (PlayerErrorText).</summary>
        public static string ErrorText(PlayerFailureReason reason)
        {
            IntPtr text = NativeBinding.Api.ErrorText((int)reason);
            return text == IntPtr.Zero ? "" : Utf8String(text);
        }

        // A UTF-8 string of the library's.
        internal static string Utf8String(IntPtr text)
        {
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) {
                ++length;
            }
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }

        /// <summary>
        /// The volume, 0..128 (128 leaves the samples unchanged); a value set is
        /// clamped to that range and takes effect at the next mixing step.
        /// Any state (PlayerGetVolume, PlayerSetVolume).
        /// </summary>
        public int Volume
        {
            get
            {
                int volume;
                using (var lease = Lease()) {
                    Check(NativeBinding.Api.GetVolume(lease.Handle, out volume), "PlayerGetVolume");
                }
                return volume;
            }
            set
            {
                using (var lease = Lease()) {
                    Check(NativeBinding.Api.SetVolume(lease.Handle, value), "PlayerSetVolume");
                }
            }
        }

        /// <summary>
        /// The position of the last decoded frame in milliseconds; 0 after a
        /// stop (PlayerGetPlayTime). Null while the player is closed: there is
        /// no source to measure (the C function answers -1), as the Python
        /// binding's None.
        /// </summary>
        public int? PlayTime
        {
            get { return ReadFromSource(NativeBinding.Api.GetPlayTime, "PlayerGetPlayTime"); }
        }

        /// <summary>
        /// The position, in milliseconds, of the sample the audio device plays
        /// now, its own and the driver's buffering taken off; it trails
        /// <see cref="PlayTime"/> by what is buffered, stands while paused, and
        /// is 0 after an open or a stop until the first sample played since is
        /// heard (PlayerGetHeardTime, since 1.1.0). Null while the player is
        /// closed, as <see cref="PlayTime"/>.
        /// </summary>
        public int? HeardTime
        {
            get { return ReadFromSource(NativeBinding.Api.GetHeardTime, "PlayerGetHeardTime"); }
        }

        /// <summary>
        /// The duration of the source in milliseconds (PlayerGetTotalTime);
        /// 1511828489 for a source of unknown duration (a stream without a
        /// length, an HLS playlist without an end), FFmpeg's marker divided
        /// down like any other value. Null while the player is closed, as
        /// <see cref="PlayTime"/>.
        /// </summary>
        public int? TotalTime
        {
            get { return ReadFromSource(NativeBinding.Api.GetTotalTime, "PlayerGetTotalTime"); }
        }

        /// <summary>
        /// The audio read and not yet decoded, in milliseconds
        /// (PlayerGetBufferedTime). Null while the player is closed.
        /// </summary>
        public int? BufferedTime
        {
            get { return ReadFromSource(NativeBinding.Api.GetBufferedTime, "PlayerGetBufferedTime"); }
        }

        delegate int SourceGetter(IntPtr handle, out int value);

        // A getter that the library refuses only while no source is open: that
        // refusal is the answer "none", not a fault.
        int? ReadFromSource(SourceGetter getter, string function)
        {
            int value;
            int result;
            using (var lease = Lease()) {
                result = getter(lease.Handle, out value);
            }
            if (result == (int)PlayerErrorCode.State) {
                return null;
            }
            Check(result, function);
            return value;
        }

        /// <summary>The state (PlayerGetState). Any state.</summary>
        public PlayerState State
        {
            get
            {
                int state;
                using (var lease = Lease()) {
                    Check(NativeBinding.Api.GetState(lease.Handle, out state), "PlayerGetState");
                }
                return (PlayerState)state;
            }
        }

        /// <summary>
        /// How many mixing steps each Play, resume and Seek mutes, 0..30
        /// (clamped; a new player has 30). With 0 the first sample of the
        /// source, or of the position sought, is the first heard. Takes effect
        /// at the next mixing step; any state (PlayerSetStartMute, since 1.1.0).
        /// </summary>
        public void SetStartMute(int steps)
        {
            using (var lease = Lease()) {
                Check(NativeBinding.Api.SetStartMute(lease.Handle, steps), "PlayerSetStartMute");
            }
        }

        /// <summary>
        /// Names the source that follows the current one without a gap
        /// (PlayerQueueNext): the library opens it ahead of time and its first
        /// sample follows the current source's last one; null takes it back.
        /// Stop, Seek and Close take it back too. Since 1.1.0.
        /// </summary>
        /// <exception cref="PlayerException">Closed, or the current
        /// source's end is already being played out.</exception>
        public void QueueNext(string url)
        {
            byte[] bytes = url == null ? null : Utf8(LibrarySource(url));
            using (var lease = Lease()) {
                Check(NativeBinding.Api.QueueNext(lease.Handle, bytes), "PlayerQueueNext");
            }
        }

        /// <summary>
        /// How far the reader may read ahead, in KiB; 0 means no limit, a
        /// negative value stops reading. Takes effect at once; any state
        /// (PlayerSetPreloadBufferSize).
        /// </summary>
        public void SetPreloadBufferSize(int kibibytes)
        {
            using (var lease = Lease()) {
                Check(NativeBinding.Api.SetPreloadBufferSize(lease.Handle, kibibytes), "PlayerSetPreloadBufferSize");
            }
        }

        /// <summary>
        /// How much audio, in milliseconds, is buffered before decoding starts.
        /// Takes effect at the next open; any state (PlayerSetTimeBuffering).
        /// </summary>
        public void SetTimeBuffering(int milliseconds)
        {
            using (var lease = Lease()) {
                Check(NativeBinding.Api.SetTimeBuffering(lease.Handle, milliseconds), "PlayerSetTimeBuffering");
            }
        }

        /// <summary>
        /// Stops, closes and destroys the player (PlayerDestroyHandle); a
        /// playing or paused one raises StateChanged with Stopped and then
        /// Closed, an opened or stopped one with Closed, before this returns.
        /// No event is raised after that. Called while another call on this
        /// player is under way (from one of its handlers, say), the player is
        /// destroyed when that call returns. A second call does nothing.
        /// </summary>
        public void Dispose()
        {
            m_handle.Dispose();
        }

        // At process exit: no handler runs any more, and the player is gone
        // before the runtime is.
        internal void ShutDown()
        {
            try {
                using (var lease = Lease()) {
                    SwitchOffCallbacks(lease.Handle);
                }
            } catch (ObjectDisposedException) {
                return;
            }
            Dispose();
        }

        internal static void SwitchOffCallbacks(IntPtr handle)
        {
            NativeApi api = NativeBinding.Api;
            api.SetStateCallback(handle, false, IntPtr.Zero);
            api.SetPlayTimeCallback(handle, false, IntPtr.Zero);
            api.SetReadTimeCallback(handle, false, IntPtr.Zero);
            api.SetEosCallback(handle, false, IntPtr.Zero);
            api.SetMetadataCallback(handle, false, IntPtr.Zero);
            api.SetBufferingCallback(handle, false, IntPtr.Zero);
            api.SetNextSourceCallback(handle, false, IntPtr.Zero);
        }

        internal void RaiseStateChanged(int state)
        {
            EventHandler<PlayerStateEventArgs> handler = StateChanged;
            if (handler != null) {
                handler(this, new PlayerStateEventArgs((PlayerState)state));
            }
        }

        internal void RaisePlayTimeChanged(int milliseconds)
        {
            EventHandler<PlayerTimeEventArgs> handler = PlayTimeChanged;
            if (handler != null) {
                handler(this, new PlayerTimeEventArgs(milliseconds));
            }
        }

        internal void RaiseMetadataChanged(string key, string value)
        {
            m_metadataChanged.Raise(new PlayerMetadataEventArgs(key, value));
        }

        internal void RaiseBufferingChanged(bool waiting)
        {
            m_bufferingChanged.Raise(new PlayerBufferingEventArgs(waiting));
        }

        internal void RaiseNextSource(PlayerFailureReason reason)
        {
            m_nextSource.Raise(new PlayerNextSourceEventArgs(reason));
        }

        internal void RaiseReadTimeChanged(int milliseconds)
        {
            EventHandler<PlayerTimeEventArgs> handler = ReadTimeChanged;
            if (handler != null) {
                handler(this, new PlayerTimeEventArgs(milliseconds));
            }
        }

        internal void RaiseEndOfStream()
        {
            EventHandler handler = EndOfStream;
            if (handler != null) {
                handler(this, EventArgs.Empty);
            }
        }

        internal static void ReportCallbackException(Player player, Exception exception)
        {
            EventHandler<PlayerCallbackExceptionEventArgs> handler = CallbackException;
            if (handler != null) {
                try {
                    handler(null, new PlayerCallbackExceptionEventArgs(player, exception));
                    return;
                } catch (Exception thrown) {
                    exception = thrown;
                }
            }
            ThreadPool.QueueUserWorkItem(delegate {
                throw new InvalidOperationException("A VelqoPlayer event handler threw.", exception);
            });
        }

        static PlayerSafeHandle CreateHandle()
        {
            IntPtr raw;
            int result = NativeBinding.Api.CreateHandle(out raw);
            if (result != 0 || raw == IntPtr.Zero) {
                throw new PlayerException("PlayerCreateHandle", result != 0 ? result : -1);
            }
            return new PlayerSafeHandle(raw, true);
        }

        // The path or URL as the library reads it: UTF-8, terminated by a zero
        // byte. An embedded zero would silently cut the path short.
        static byte[] Utf8(string url)
        {
            if (url == null) {
                throw new ArgumentNullException("url");
            }
            if (url.IndexOf('\0') >= 0) {
                throw new ArgumentException("The path or URL contains a zero character.", "url");
            }
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(url) + 1];
            Encoding.UTF8.GetBytes(url, 0, url.Length, bytes, 0);
            return bytes;
        }

        // A file: URL, which FFmpeg reads as the file of that name whatever
        // it holds (":", "?", "#", "%").
        static string FileUrl(string path)
        {
            return "file:" + path;
        }

        static string LibrarySource(string url)
        {
            return url != null && File.Exists(url) ? FileUrl(url) : url;
        }

        static string PathOf(FileInfo file)
        {
            if (file == null) {
                throw new ArgumentNullException("file");
            }
            return file.FullName;
        }

        static void Check(int result, string function)
        {
            if (result != 0) {
                throw new PlayerException(function, result);
            }
        }

        // "scheme:" of two characters or more: a URL for FFmpeg to judge ("C:"
        // is a Windows drive).
        static readonly Regex s_urlScheme = new Regex("^[A-Za-z][A-Za-z0-9+.-]+:");

        // An open's result; a refusal of a local path that is missing or a
        // directory says so, since the host can know that and the library
        // cannot tell it. A FileInfo's path is a path whatever its name.
        static void CheckOpen(int result, string function, string url, bool isPath, IntPtr handle)
        {
            if (result == (int)PlayerErrorCode.Media && (isPath || !s_urlScheme.IsMatch(url))) {
                if (Directory.Exists(url)) {
                    throw new SourceFileException(function, url, "it is a directory", LastFailure(handle));
                }
                if (!File.Exists(url)) {
                    throw new SourceFileException(function, url, "no such file", PlayerFailureReason.NoSuchFile);
                }
            }
            CheckWithReason(result, function, handle);
        }

        // A result of an open or a seek: a refusal carries the library's reason.
        static void CheckWithReason(int result, string function, IntPtr handle)
        {
            if (result == (int)PlayerErrorCode.Media) {
                int reason, detail;
                if (NativeBinding.Api.GetLastError(handle, out reason, out detail) == 0) {
                    throw new PlayerMediaException(function, (PlayerFailureReason)reason, detail);
                }
            }
            Check(result, function);
        }

        static PlayerFailureReason LastFailure(IntPtr handle)
        {
            int reason, detail;
            return NativeBinding.Api.GetLastError(handle, out reason, out detail) == 0 ? (PlayerFailureReason)reason
                                                                                      : PlayerFailureReason.Other;
        }

        HandleLease Lease()
        {
            return new HandleLease(m_handle);
        }

        // Keeps the handle from being released (and the player destroyed) while
        // a call uses its raw value.
        struct HandleLease : IDisposable
        {
            readonly SafeHandle m_owner;
            readonly bool m_added;
            public readonly IntPtr Handle;

            public HandleLease(SafeHandle owner)
            {
                bool added = false;
                try {
                    owner.DangerousAddRef(ref added);
                } catch (ObjectDisposedException) {
                    throw new ObjectDisposedException("Player", "The player has been disposed.");
                }
                m_owner = owner;
                m_added = added;
                Handle = owner.DangerousGetHandle();
            }

            public void Dispose()
            {
                if (m_added) {
                    m_owner.DangerousRelease();
                }
            }
        }
    }

    // Routes the library's callbacks to the Player named by the user value.
    internal static class CallbackRouter
    {
        sealed class Route
        {
            public readonly WeakReference<Player> Player;
            public readonly IntPtr Native; // the raw handle, for the exit
            public readonly bool Owned;    // its handle removes it when released
            public volatile Player Rooted; // set while the player has a source open

            public Route(Player player, PlayerSafeHandle handle)
            {
                Player = new WeakReference<Player>(player);
                Native = handle.DangerousGetHandle();
                Owned = handle.OwnsHandle;
            }
        }

        static readonly ConcurrentDictionary<int, Route> s_routes = new ConcurrentDictionary<int, Route>();
        static int s_lastId;

        static CallbackRouter()
        {
            AppDomain.CurrentDomain.ProcessExit += OnProcessExit;
        }

        internal static int Add(Player player, PlayerSafeHandle handle)
        {
            // A handle that does not own its player has no finalizer, so the
            // entry of a collected Player that borrowed one is dropped here.
            foreach (KeyValuePair<int, Route> pair in s_routes) {
                Player alive;
                if (!pair.Value.Owned && pair.Value.Rooted == null && !pair.Value.Player.TryGetTarget(out alive)) {
                    Remove(pair.Key);
                }
            }
            var route = new Route(player, handle);
            while (true) {
                int id = Interlocked.Increment(ref s_lastId);
                if (id != 0 && s_routes.TryAdd(id, route)) {
                    return id;
                }
            }
        }

        internal static void Remove(int id)
        {
            Route removed;
            if (id != 0) {
                s_routes.TryRemove(id, out removed);
            }
        }

        internal static void Root(int id, Player player)
        {
            Route route;
            if (s_routes.TryGetValue(id, out route)) {
                route.Rooted = player;
            }
        }

        static Player Find(IntPtr userData, out Route route)
        {
            Player player = null;
            if (s_routes.TryGetValue(unchecked((int)userData.ToInt64()), out route)) {
                route.Player.TryGetTarget(out player);
            }
            return player;
        }

        internal static void OnState(IntPtr handle, int state, IntPtr userData)
        {
            Player player = null;
            try {
                Route route;
                player = Find(userData, out route);
                if (player == null) {
                    return;
                }
                if (state == (int)PlayerState.Opened) {
                    route.Rooted = player;
                } else if (state == (int)PlayerState.Closed) {
                    route.Rooted = null;
                }
                player.RaiseStateChanged(state);
            } catch (Exception exception) {
                Player.ReportCallbackException(player, exception);
            }
        }

        internal static void OnPlayTime(IntPtr handle, int milliseconds, IntPtr userData)
        {
            Player player = null;
            try {
                Route route;
                player = Find(userData, out route);
                if (player != null) {
                    player.RaisePlayTimeChanged(milliseconds);
                }
            } catch (Exception exception) {
                Player.ReportCallbackException(player, exception);
            }
        }

        internal static void OnReadTime(IntPtr handle, int milliseconds, IntPtr userData)
        {
            Player player = null;
            try {
                Route route;
                player = Find(userData, out route);
                if (player != null) {
                    player.RaiseReadTimeChanged(milliseconds);
                }
            } catch (Exception exception) {
                Player.ReportCallbackException(player, exception);
            }
        }

        internal static void OnMetadata(IntPtr handle, IntPtr key, IntPtr value, IntPtr userData)
        {
            Player player = null;
            try {
                Route route;
                player = Find(userData, out route);
                if (player != null) {
                    player.RaiseMetadataChanged(Player.Utf8String(key), Player.Utf8String(value));
                }
            } catch (Exception exception) {
                Player.ReportCallbackException(player, exception);
            }
        }

        internal static void OnBuffering(IntPtr handle, int waiting, IntPtr userData)
        {
            Player player = null;
            try {
                Route route;
                player = Find(userData, out route);
                if (player != null) {
                    player.RaiseBufferingChanged(waiting != 0);
                }
            } catch (Exception exception) {
                Player.ReportCallbackException(player, exception);
            }
        }

        internal static void OnNextSource(IntPtr handle, int result, int reason, IntPtr userData)
        {
            Player player = null;
            try {
                Route route;
                player = Find(userData, out route);
                if (player != null) {
                    player.RaiseNextSource((PlayerFailureReason)reason);
                }
            } catch (Exception exception) {
                Player.ReportCallbackException(player, exception);
            }
        }

        internal static void OnEos(IntPtr handle, IntPtr userData)
        {
            Player player = null;
            try {
                Route route;
                player = Find(userData, out route);
                if (player != null) {
                    player.RaiseEndOfStream();
                }
            } catch (Exception exception) {
                Player.ReportCallbackException(player, exception);
            }
        }

        // A library thread that calls into the runtime after it has shut down
        // hangs the process, so before that every player still alive is
        // destroyed with its callbacks switched off. A player whose Player was
        // collected but whose handle has not been finalized yet only has its
        // callbacks switched off; the library's exit handler destroys it.
        static void OnProcessExit(object sender, EventArgs e)
        {
            var players = new List<Player>();
            var orphans = new List<IntPtr>();
            foreach (KeyValuePair<int, Route> pair in s_routes) {
                Player player = pair.Value.Rooted;
                if (player != null || pair.Value.Player.TryGetTarget(out player)) {
                    players.Add(player);
                } else {
                    orphans.Add(pair.Value.Native);
                }
            }
            foreach (Player player in players) {
                try {
                    player.ShutDown();
                } catch (Exception) {
                    // The process is ending; the library's exit handler tears
                    // down whatever is left.
                }
            }
            foreach (IntPtr native in orphans) {
                Player.SwitchOffCallbacks(native);
            }
        }
    }

    // Loads the native library once, with the declarations that fit the
    // platform.
    internal static class NativeBinding
    {
        static NativeApi s_api;

        internal static NativeApi Api
        {
            get
            {
                NativeApi api = Volatile.Read(ref s_api);
                if (api == null) {
                    api = Load();
                    Volatile.Write(ref s_api, api);
                }
                return api;
            }
        }

        static NativeApi Load()
        {
            bool windows = Environment.OSVersion.Platform == PlatformID.Win32NT;
            if (windows) {
                PreloadWindowsDll(AppDomain.CurrentDomain.BaseDirectory);
            }
            if (windows && IntPtr.Size == 4) {
                return Bind(new Win32X86Api(), typeof(Win32X86Api));
            }
            if (windows) {
                return Bind(new PlainNameApi(), typeof(PlainNameApi));
            }
            try {
                return Bind(new LinuxApi(), typeof(LinuxApi));
            } catch (DllNotFoundException linuxFailure) {
                try {
                    return Bind(new PlainNameApi(), typeof(PlainNameApi));
                } catch (DllNotFoundException) {
                    throw linuxFailure;
                }
            }
        }

        // The SDK's DLL that fits the process, for a host built for Any CPU
        // that ships both as the SDK lays them out: x86\velqoplayer.dll and
        // x64\velqoplayer.dll beside the application.
        internal static string WindowsDllPath(string applicationDirectory, int pointerSize)
        {
            return System.IO.Path.Combine(applicationDirectory, pointerSize == 8 ? "x64" : "x86", "velqoplayer.dll");
        }

        // Loaded first, that DLL is the "velqoplayer.dll" the declarations
        // bind to; without it, a velqoplayer.dll beside the application or on
        // the search path is used as before.
        static void PreloadWindowsDll(string applicationDirectory)
        {
            string path = WindowsDllPath(applicationDirectory, IntPtr.Size);
            if (System.IO.File.Exists(path)) {
                LoadLibraryW(path);
            }
        }

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, ExactSpelling = true)]
        static extern IntPtr LoadLibraryW(string path);

        // Resolves every entry point now, so that a missing library or export
        // shows at the first player rather than at some later call.
        static NativeApi Bind(NativeApi api, Type declarations)
        {
            Marshal.PrelinkAll(declarations);
            return api;
        }
    }

    // The functions, whatever their declarations. A callback setter
    // registers the router's delegate, or null to switch the callback off.
    internal abstract class NativeApi
    {
        public abstract int CreateHandle(out IntPtr handle);
        public abstract int DestroyHandle(IntPtr handle);
        public abstract int Open(IntPtr handle, byte[] url);
        public abstract int OpenWithTimeout(IntPtr handle, byte[] url, int timeoutSeconds);
        public abstract int Close(IntPtr handle);
        public abstract int Play(IntPtr handle);
        public abstract int Pause(IntPtr handle);
        public abstract int Stop(IntPtr handle);
        public abstract int Seek(IntPtr handle, int milliseconds);
        public abstract int SetVolume(IntPtr handle, int volume);
        public abstract int GetVolume(IntPtr handle, out int volume);
        public abstract int GetPlayTime(IntPtr handle, out int milliseconds);
        public abstract int GetTotalTime(IntPtr handle, out int milliseconds);
        public abstract int GetState(IntPtr handle, out int state);
        public abstract int SetPreloadBufferSize(IntPtr handle, int kibibytes);
        public abstract int SetTimeBuffering(IntPtr handle, int milliseconds);
        public abstract int SetStartMute(IntPtr handle, int steps);
        public abstract int GetHeardTime(IntPtr handle, out int milliseconds);
        public abstract int SetStateCallback(IntPtr handle, bool on, IntPtr userData);
        public abstract int SetPlayTimeCallback(IntPtr handle, bool on, IntPtr userData);
        public abstract int SetReadTimeCallback(IntPtr handle, bool on, IntPtr userData);
        public abstract int SetEosCallback(IntPtr handle, bool on, IntPtr userData);
        public abstract int GetLastError(IntPtr handle, out int reason, out int detail);
        public abstract IntPtr ErrorText(int reason);
        public abstract int GetTag(IntPtr handle, byte[] key, byte[] buffer, int size);
        public abstract int SetMetadataCallback(IntPtr handle, bool on, IntPtr userData);
        public abstract int SetBufferingCallback(IntPtr handle, bool on, IntPtr userData);
        public abstract int GetBufferedTime(IntPtr handle, out int milliseconds);
        public abstract int QueueNext(IntPtr handle, byte[] url);
        public abstract int SetNextSourceCallback(IntPtr handle, bool on, IntPtr userData);
    }

    // 32-bit Windows: standard call, exported under the decorated names only.
    internal sealed class Win32X86Api : NativeApi
    {
        const string Dll = "velqoplayer.dll";
        const CallingConvention Call = CallingConvention.StdCall;

        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void StateCallback(IntPtr handle, int state, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void TimeCallback(IntPtr handle, int milliseconds, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void EosCallback(IntPtr handle, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void MetadataCallback(IntPtr handle, IntPtr key, IntPtr value, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void BufferingCallback(IntPtr handle, int waiting, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.StdCall)]
        delegate void NextSourceCallback(IntPtr handle, int result, int reason, IntPtr userData);

        static readonly StateCallback s_state = CallbackRouter.OnState;
        static readonly TimeCallback s_playTime = CallbackRouter.OnPlayTime;
        static readonly TimeCallback s_readTime = CallbackRouter.OnReadTime;
        static readonly EosCallback s_eos = CallbackRouter.OnEos;
        static readonly MetadataCallback s_metadata = CallbackRouter.OnMetadata;
        static readonly BufferingCallback s_buffering = CallbackRouter.OnBuffering;
        static readonly NextSourceCallback s_nextSource = CallbackRouter.OnNextSource;

        [DllImport(Dll, EntryPoint = "_PlayerCreateHandle@4", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerCreateHandle(out IntPtr outHandle);
        [DllImport(Dll, EntryPoint = "_PlayerDestroyHandle@4", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerDestroyHandle(IntPtr handle);
        [DllImport(Dll, EntryPoint = "_PlayerOpen@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerOpen(IntPtr handle, [In] byte[] url);
        [DllImport(Dll, EntryPoint = "_PlayerOpenWithTimeout@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerOpenWithTimeout(IntPtr handle, [In] byte[] url, int timeoutSeconds);
        [DllImport(Dll, EntryPoint = "_PlayerClose@4", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerClose(IntPtr handle);
        [DllImport(Dll, EntryPoint = "_PlayerPlay@4", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerPlay(IntPtr handle);
        [DllImport(Dll, EntryPoint = "_PlayerPause@4", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerPause(IntPtr handle);
        [DllImport(Dll, EntryPoint = "_PlayerStop@4", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerStop(IntPtr handle);
        [DllImport(Dll, EntryPoint = "_PlayerSeek@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSeek(IntPtr handle, int milliseconds);
        [DllImport(Dll, EntryPoint = "_PlayerSetVolume@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetVolume(IntPtr handle, int volume);
        [DllImport(Dll, EntryPoint = "_PlayerGetVolume@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetVolume(IntPtr handle, out int outVolume);
        [DllImport(Dll, EntryPoint = "_PlayerGetPlayTime@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetPlayTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Dll, EntryPoint = "_PlayerGetTotalTime@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetTotalTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Dll, EntryPoint = "_PlayerGetState@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetState(IntPtr handle, out int outState);
        [DllImport(Dll, EntryPoint = "_PlayerSetPreloadBufferSize@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetPreloadBufferSize(IntPtr handle, int kibibytes);
        [DllImport(Dll, EntryPoint = "_PlayerSetTimeBuffering@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetTimeBuffering(IntPtr handle, int milliseconds);
        [DllImport(Dll, EntryPoint = "_PlayerSetStartMute@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetStartMute(IntPtr handle, int steps);
        [DllImport(Dll, EntryPoint = "_PlayerGetHeardTime@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetHeardTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Dll, EntryPoint = "_PlayerSetStateCallback@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetStateCallback(IntPtr handle, StateCallback callback, IntPtr userData);
        [DllImport(Dll, EntryPoint = "_PlayerSetPlayTimeCallback@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetPlayTimeCallback(IntPtr handle, TimeCallback callback, IntPtr userData);
        [DllImport(Dll, EntryPoint = "_PlayerSetReadTimeCallback@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetReadTimeCallback(IntPtr handle, TimeCallback callback, IntPtr userData);
        [DllImport(Dll, EntryPoint = "_PlayerSetEosCallback@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetEosCallback(IntPtr handle, EosCallback callback, IntPtr userData);
        [DllImport(Dll, EntryPoint = "_PlayerGetLastError@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetLastError(IntPtr handle, out int outReason, out int outDetail);
        [DllImport(Dll, EntryPoint = "_PlayerErrorText@4", CallingConvention = Call, ExactSpelling = true)]
        static extern IntPtr PlayerErrorText(int reason);
        [DllImport(Dll, EntryPoint = "_PlayerGetTag@16", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetTag(IntPtr handle, [In] byte[] key, [Out] byte[] buffer, int size);
        [DllImport(Dll, EntryPoint = "_PlayerSetMetadataCallback@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetMetadataCallback(IntPtr handle, MetadataCallback callback, IntPtr userData);
        [DllImport(Dll, EntryPoint = "_PlayerSetBufferingCallback@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetBufferingCallback(IntPtr handle, BufferingCallback callback, IntPtr userData);
        [DllImport(Dll, EntryPoint = "_PlayerGetBufferedTime@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetBufferedTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Dll, EntryPoint = "_PlayerQueueNext@8", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerQueueNext(IntPtr handle, [In] byte[] url);
        [DllImport(Dll, EntryPoint = "_PlayerSetNextSourceCallback@12", CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetNextSourceCallback(IntPtr handle, NextSourceCallback callback, IntPtr userData);

        public override int CreateHandle(out IntPtr handle) { return PlayerCreateHandle(out handle); }
        public override int DestroyHandle(IntPtr handle) { return PlayerDestroyHandle(handle); }
        public override int Open(IntPtr handle, byte[] url) { return PlayerOpen(handle, url); }
        public override int OpenWithTimeout(IntPtr handle, byte[] url, int timeoutSeconds) { return PlayerOpenWithTimeout(handle, url, timeoutSeconds); }
        public override int Close(IntPtr handle) { return PlayerClose(handle); }
        public override int Play(IntPtr handle) { return PlayerPlay(handle); }
        public override int Pause(IntPtr handle) { return PlayerPause(handle); }
        public override int Stop(IntPtr handle) { return PlayerStop(handle); }
        public override int Seek(IntPtr handle, int milliseconds) { return PlayerSeek(handle, milliseconds); }
        public override int SetVolume(IntPtr handle, int volume) { return PlayerSetVolume(handle, volume); }
        public override int GetVolume(IntPtr handle, out int volume) { return PlayerGetVolume(handle, out volume); }
        public override int GetPlayTime(IntPtr handle, out int milliseconds) { return PlayerGetPlayTime(handle, out milliseconds); }
        public override int GetTotalTime(IntPtr handle, out int milliseconds) { return PlayerGetTotalTime(handle, out milliseconds); }
        public override int GetState(IntPtr handle, out int state) { return PlayerGetState(handle, out state); }
        public override int SetPreloadBufferSize(IntPtr handle, int kibibytes) { return PlayerSetPreloadBufferSize(handle, kibibytes); }
        public override int SetTimeBuffering(IntPtr handle, int milliseconds) { return PlayerSetTimeBuffering(handle, milliseconds); }
        public override int SetStartMute(IntPtr handle, int steps) { return PlayerSetStartMute(handle, steps); }
        public override int GetHeardTime(IntPtr handle, out int milliseconds) { return PlayerGetHeardTime(handle, out milliseconds); }
        public override int SetStateCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetStateCallback(handle, on ? s_state : null, userData); }
        public override int SetPlayTimeCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetPlayTimeCallback(handle, on ? s_playTime : null, userData); }
        public override int SetReadTimeCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetReadTimeCallback(handle, on ? s_readTime : null, userData); }
        public override int SetEosCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetEosCallback(handle, on ? s_eos : null, userData); }
        public override int GetLastError(IntPtr handle, out int reason, out int detail) { return PlayerGetLastError(handle, out reason, out detail); }
        public override IntPtr ErrorText(int reason) { return PlayerErrorText(reason); }
        public override int GetTag(IntPtr handle, byte[] key, byte[] buffer, int size) { return PlayerGetTag(handle, key, buffer, size); }
        public override int SetMetadataCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetMetadataCallback(handle, on ? s_metadata : null, userData); }
        public override int SetBufferingCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetBufferingCallback(handle, on ? s_buffering : null, userData); }
        public override int GetBufferedTime(IntPtr handle, out int milliseconds) { return PlayerGetBufferedTime(handle, out milliseconds); }
        public override int QueueNext(IntPtr handle, byte[] url) { return PlayerQueueNext(handle, url); }
        public override int SetNextSourceCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetNextSourceCallback(handle, on ? s_nextSource : null, userData); }
    }

    // Linux: the library's run-time name, plain names, the C convention.
    internal sealed class LinuxApi : NativeApi
    {
        const string Lib = "libvelqoplayer.so.1";
        const CallingConvention Call = CallingConvention.Cdecl;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void StateCallback(IntPtr handle, int state, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void TimeCallback(IntPtr handle, int milliseconds, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void EosCallback(IntPtr handle, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void MetadataCallback(IntPtr handle, IntPtr key, IntPtr value, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void BufferingCallback(IntPtr handle, int waiting, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void NextSourceCallback(IntPtr handle, int result, int reason, IntPtr userData);

        static readonly StateCallback s_state = CallbackRouter.OnState;
        static readonly TimeCallback s_playTime = CallbackRouter.OnPlayTime;
        static readonly TimeCallback s_readTime = CallbackRouter.OnReadTime;
        static readonly EosCallback s_eos = CallbackRouter.OnEos;
        static readonly MetadataCallback s_metadata = CallbackRouter.OnMetadata;
        static readonly BufferingCallback s_buffering = CallbackRouter.OnBuffering;
        static readonly NextSourceCallback s_nextSource = CallbackRouter.OnNextSource;

        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerCreateHandle(out IntPtr outHandle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerDestroyHandle(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerOpen(IntPtr handle, [In] byte[] url);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerOpenWithTimeout(IntPtr handle, [In] byte[] url, int timeoutSeconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerClose(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerPlay(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerPause(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerStop(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSeek(IntPtr handle, int milliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetVolume(IntPtr handle, int volume);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetVolume(IntPtr handle, out int outVolume);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetPlayTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetTotalTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetState(IntPtr handle, out int outState);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetPreloadBufferSize(IntPtr handle, int kibibytes);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetTimeBuffering(IntPtr handle, int milliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetStartMute(IntPtr handle, int steps);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetHeardTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetStateCallback(IntPtr handle, StateCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetPlayTimeCallback(IntPtr handle, TimeCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetReadTimeCallback(IntPtr handle, TimeCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetEosCallback(IntPtr handle, EosCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetLastError(IntPtr handle, out int outReason, out int outDetail);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern IntPtr PlayerErrorText(int reason);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetTag(IntPtr handle, [In] byte[] key, [Out] byte[] buffer, int size);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetMetadataCallback(IntPtr handle, MetadataCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetBufferingCallback(IntPtr handle, BufferingCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetBufferedTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerQueueNext(IntPtr handle, [In] byte[] url);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetNextSourceCallback(IntPtr handle, NextSourceCallback callback, IntPtr userData);

        public override int CreateHandle(out IntPtr handle) { return PlayerCreateHandle(out handle); }
        public override int DestroyHandle(IntPtr handle) { return PlayerDestroyHandle(handle); }
        public override int Open(IntPtr handle, byte[] url) { return PlayerOpen(handle, url); }
        public override int OpenWithTimeout(IntPtr handle, byte[] url, int timeoutSeconds) { return PlayerOpenWithTimeout(handle, url, timeoutSeconds); }
        public override int Close(IntPtr handle) { return PlayerClose(handle); }
        public override int Play(IntPtr handle) { return PlayerPlay(handle); }
        public override int Pause(IntPtr handle) { return PlayerPause(handle); }
        public override int Stop(IntPtr handle) { return PlayerStop(handle); }
        public override int Seek(IntPtr handle, int milliseconds) { return PlayerSeek(handle, milliseconds); }
        public override int SetVolume(IntPtr handle, int volume) { return PlayerSetVolume(handle, volume); }
        public override int GetVolume(IntPtr handle, out int volume) { return PlayerGetVolume(handle, out volume); }
        public override int GetPlayTime(IntPtr handle, out int milliseconds) { return PlayerGetPlayTime(handle, out milliseconds); }
        public override int GetTotalTime(IntPtr handle, out int milliseconds) { return PlayerGetTotalTime(handle, out milliseconds); }
        public override int GetState(IntPtr handle, out int state) { return PlayerGetState(handle, out state); }
        public override int SetPreloadBufferSize(IntPtr handle, int kibibytes) { return PlayerSetPreloadBufferSize(handle, kibibytes); }
        public override int SetTimeBuffering(IntPtr handle, int milliseconds) { return PlayerSetTimeBuffering(handle, milliseconds); }
        public override int SetStartMute(IntPtr handle, int steps) { return PlayerSetStartMute(handle, steps); }
        public override int GetHeardTime(IntPtr handle, out int milliseconds) { return PlayerGetHeardTime(handle, out milliseconds); }
        public override int SetStateCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetStateCallback(handle, on ? s_state : null, userData); }
        public override int SetPlayTimeCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetPlayTimeCallback(handle, on ? s_playTime : null, userData); }
        public override int SetReadTimeCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetReadTimeCallback(handle, on ? s_readTime : null, userData); }
        public override int SetEosCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetEosCallback(handle, on ? s_eos : null, userData); }
        public override int GetLastError(IntPtr handle, out int reason, out int detail) { return PlayerGetLastError(handle, out reason, out detail); }
        public override IntPtr ErrorText(int reason) { return PlayerErrorText(reason); }
        public override int GetTag(IntPtr handle, byte[] key, byte[] buffer, int size) { return PlayerGetTag(handle, key, buffer, size); }
        public override int SetMetadataCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetMetadataCallback(handle, on ? s_metadata : null, userData); }
        public override int SetBufferingCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetBufferingCallback(handle, on ? s_buffering : null, userData); }
        public override int GetBufferedTime(IntPtr handle, out int milliseconds) { return PlayerGetBufferedTime(handle, out milliseconds); }
        public override int QueueNext(IntPtr handle, byte[] url) { return PlayerQueueNext(handle, url); }
        public override int SetNextSourceCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetNextSourceCallback(handle, on ? s_nextSource : null, userData); }
    }

    // Other systems (64-bit Windows, macOS, BSDs): "velqoplayer" with the
    // platform's prefix and suffix added by the runtime, plain names, the C
    // convention.
    internal sealed class PlainNameApi : NativeApi
    {
        const string Lib = "velqoplayer";
        const CallingConvention Call = CallingConvention.Cdecl;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void StateCallback(IntPtr handle, int state, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void TimeCallback(IntPtr handle, int milliseconds, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void EosCallback(IntPtr handle, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void MetadataCallback(IntPtr handle, IntPtr key, IntPtr value, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void BufferingCallback(IntPtr handle, int waiting, IntPtr userData);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        delegate void NextSourceCallback(IntPtr handle, int result, int reason, IntPtr userData);

        static readonly StateCallback s_state = CallbackRouter.OnState;
        static readonly TimeCallback s_playTime = CallbackRouter.OnPlayTime;
        static readonly TimeCallback s_readTime = CallbackRouter.OnReadTime;
        static readonly EosCallback s_eos = CallbackRouter.OnEos;
        static readonly MetadataCallback s_metadata = CallbackRouter.OnMetadata;
        static readonly BufferingCallback s_buffering = CallbackRouter.OnBuffering;
        static readonly NextSourceCallback s_nextSource = CallbackRouter.OnNextSource;

        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerCreateHandle(out IntPtr outHandle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerDestroyHandle(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerOpen(IntPtr handle, [In] byte[] url);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerOpenWithTimeout(IntPtr handle, [In] byte[] url, int timeoutSeconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerClose(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerPlay(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerPause(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerStop(IntPtr handle);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSeek(IntPtr handle, int milliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetVolume(IntPtr handle, int volume);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetVolume(IntPtr handle, out int outVolume);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetPlayTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetTotalTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetState(IntPtr handle, out int outState);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetPreloadBufferSize(IntPtr handle, int kibibytes);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetTimeBuffering(IntPtr handle, int milliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetStartMute(IntPtr handle, int steps);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetHeardTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetStateCallback(IntPtr handle, StateCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetPlayTimeCallback(IntPtr handle, TimeCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetReadTimeCallback(IntPtr handle, TimeCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetEosCallback(IntPtr handle, EosCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetLastError(IntPtr handle, out int outReason, out int outDetail);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern IntPtr PlayerErrorText(int reason);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetTag(IntPtr handle, [In] byte[] key, [Out] byte[] buffer, int size);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetMetadataCallback(IntPtr handle, MetadataCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetBufferingCallback(IntPtr handle, BufferingCallback callback, IntPtr userData);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerGetBufferedTime(IntPtr handle, out int outMilliseconds);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerQueueNext(IntPtr handle, [In] byte[] url);
        [DllImport(Lib, CallingConvention = Call, ExactSpelling = true)]
        static extern int PlayerSetNextSourceCallback(IntPtr handle, NextSourceCallback callback, IntPtr userData);

        public override int CreateHandle(out IntPtr handle) { return PlayerCreateHandle(out handle); }
        public override int DestroyHandle(IntPtr handle) { return PlayerDestroyHandle(handle); }
        public override int Open(IntPtr handle, byte[] url) { return PlayerOpen(handle, url); }
        public override int OpenWithTimeout(IntPtr handle, byte[] url, int timeoutSeconds) { return PlayerOpenWithTimeout(handle, url, timeoutSeconds); }
        public override int Close(IntPtr handle) { return PlayerClose(handle); }
        public override int Play(IntPtr handle) { return PlayerPlay(handle); }
        public override int Pause(IntPtr handle) { return PlayerPause(handle); }
        public override int Stop(IntPtr handle) { return PlayerStop(handle); }
        public override int Seek(IntPtr handle, int milliseconds) { return PlayerSeek(handle, milliseconds); }
        public override int SetVolume(IntPtr handle, int volume) { return PlayerSetVolume(handle, volume); }
        public override int GetVolume(IntPtr handle, out int volume) { return PlayerGetVolume(handle, out volume); }
        public override int GetPlayTime(IntPtr handle, out int milliseconds) { return PlayerGetPlayTime(handle, out milliseconds); }
        public override int GetTotalTime(IntPtr handle, out int milliseconds) { return PlayerGetTotalTime(handle, out milliseconds); }
        public override int GetState(IntPtr handle, out int state) { return PlayerGetState(handle, out state); }
        public override int SetPreloadBufferSize(IntPtr handle, int kibibytes) { return PlayerSetPreloadBufferSize(handle, kibibytes); }
        public override int SetTimeBuffering(IntPtr handle, int milliseconds) { return PlayerSetTimeBuffering(handle, milliseconds); }
        public override int SetStartMute(IntPtr handle, int steps) { return PlayerSetStartMute(handle, steps); }
        public override int GetHeardTime(IntPtr handle, out int milliseconds) { return PlayerGetHeardTime(handle, out milliseconds); }
        public override int SetStateCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetStateCallback(handle, on ? s_state : null, userData); }
        public override int SetPlayTimeCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetPlayTimeCallback(handle, on ? s_playTime : null, userData); }
        public override int SetReadTimeCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetReadTimeCallback(handle, on ? s_readTime : null, userData); }
        public override int SetEosCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetEosCallback(handle, on ? s_eos : null, userData); }
        public override int GetLastError(IntPtr handle, out int reason, out int detail) { return PlayerGetLastError(handle, out reason, out detail); }
        public override IntPtr ErrorText(int reason) { return PlayerErrorText(reason); }
        public override int GetTag(IntPtr handle, byte[] key, byte[] buffer, int size) { return PlayerGetTag(handle, key, buffer, size); }
        public override int SetMetadataCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetMetadataCallback(handle, on ? s_metadata : null, userData); }
        public override int SetBufferingCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetBufferingCallback(handle, on ? s_buffering : null, userData); }
        public override int GetBufferedTime(IntPtr handle, out int milliseconds) { return PlayerGetBufferedTime(handle, out milliseconds); }
        public override int QueueNext(IntPtr handle, byte[] url) { return PlayerQueueNext(handle, url); }
        public override int SetNextSourceCallback(IntPtr handle, bool on, IntPtr userData) { return PlayerSetNextSourceCallback(handle, on ? s_nextSource : null, userData); }
    }
}
