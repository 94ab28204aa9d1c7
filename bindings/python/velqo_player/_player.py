"""The Player class, its states and its errors.

How callbacks reach Python
    The library is handed four C function pointers that live as long as the
    process: one ctypes thunk per callback type, made once at import. Each
    player registers them with a user value of its own, a token that is never
    reused, and the thunk looks the token up among the live players to find
    the Python callable. So a pointer the library copied before a callback
    was replaced or the player destroyed (an end-of-stream thread already on
    its way, a teardown finished on one of the library's threads after
    PlayerDestroyHandle returned) still points at valid code; a token whose
    player is gone is ignored.

    A Player holds its callables; the table of live players holds it only
    weakly, so callbacks that refer to their player do not keep it alive.
    When a Player is garbage-collected its handle is destroyed (which stops
    and closes it), on whichever thread the collection runs.
"""

import ctypes
import enum
import itertools
import math
import operator
import os
import re
import stat
import sys
import threading
import weakref
from typing import Any, Callable, Dict, Generic, Optional, Tuple, Type, TypeVar, Union

from . import _native
from ._native import NO_TIMESTAMP, PLAYER_ERR_HANDLE, PLAYER_ERR_MEDIA, PLAYER_ERR_STATE, PLAYER_OK

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1
_VOLUME_MAX = 128
_START_MUTE_MAX = 30


class PlayerState(enum.IntEnum):
    """The states of a player, as ``PlayerGetState`` reports them. Compares
    and computes as the C value; prints as its name (``str`` and ``format``
    give ``STOPPED``, ``repr`` gives ``<PlayerState.STOPPED: 4>``), except
    with a numeric format such as ``{:d}``."""

    CLOSED = 0
    OPENED = 1
    PLAYING = 2
    PAUSED = 3
    STOPPED = 4

    def __str__(self) -> str:
        return self.name

    def __format__(self, spec: str) -> str:
        # From Python 3.11 an IntEnum formats as its number; a name reads better.
        if spec and spec[-1] in "bcdoxXn":
            return int.__format__(int(self), spec)
        return format(self.name, spec)


class FailureReason(enum.IntEnum):
    """Why an open or a seek failed, or why a stream ended, as
    ``PlayerGetLastError`` reports it (``PLAYER_REASON_*`` in the header).
    Prints as its name, like :class:`PlayerState`."""

    NONE = 0
    NO_SUCH_FILE = 1
    NOT_MEDIA = 2
    NO_AUDIO_STREAM = 3
    SCHEME_NOT_PLAYED = 4
    HOST_NOT_FOUND = 5
    CONNECTION_REFUSED = 6
    HTTP_STATUS = 7
    CERTIFICATE_REFUSED = 8
    TIMED_OUT = 9
    NETWORK_GAVE_UP = 10
    DEVICE_UNAVAILABLE = 11
    DEVICE_HELD = 12
    SEEK_REFUSED = 13
    CUT_OFF = 14
    OTHER = 15

    __str__ = PlayerState.__str__
    __format__ = PlayerState.__format__


# What the callbacks are called with: the Player, then the new state, the
# time in milliseconds (None: the packet carried no timestamp), or nothing.
StateCallback = Callable[["Player", PlayerState], None]
TimeCallback = Callable[["Player", Optional[int]], None]
EndCallback = Callable[["Player"], None]
# A radio's metadata: the Player, the key ("icy-name", "StreamTitle"), the value.
MetadataCallback = Callable[["Player", str, str], None]
# Waiting for data: the Player, then True as a wait begins, False as it ends.
BufferingCallback = Callable[["Player", bool], None]
# The next source: the Player, then FailureReason.NONE when it is heard, or
# why it could not be opened.
NextSourceCallback = Callable[["Player", "FailureReason"], None]
# A file path or URL: str (sent as UTF-8), bytes (sent unchanged) or a path object.
Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


# --- errors ------------------------------------------------------------------

_DESCRIPTIONS = {
    PLAYER_ERR_STATE: "the player's state forbids it",
    PLAYER_ERR_HANDLE: "not a registered player handle",
    PLAYER_ERR_MEDIA: "the source cannot be opened, or the seek was refused",
}


class PlayerError(Exception):
    """A function of the library answered a result code other than 0.

    ``code`` is the result code and ``function`` the name of the C function
    that answered it. Codes the binding does not know come as this class.
    """

    code: int
    function: str

    def __init__(self, code: int, function: str, message: Optional[str] = None) -> None:
        self.code = code
        self.function = function
        self._message = message
        text = message if message is not None else _DESCRIPTIONS.get(code, "unknown result code")
        super().__init__("%s: %s (%d)" % (function, text, code))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.code, self.function, self._message))


class StateError(PlayerError):
    """``PLAYER_ERR_STATE`` (-1): the player's state forbids the call (playing,
    pausing, stopping or seeking a closed player; opening one that is not
    closed), or a transport call from a callback met a stop or close under
    way on another thread."""


class HandleError(PlayerError):
    """``PLAYER_ERR_HANDLE`` (-6): the handle is not registered. Also raised,
    without calling the library, by every method of a destroyed Player."""


class MediaError(PlayerError):
    """``PLAYER_ERR_MEDIA`` (-13): the source cannot be opened, a seek was
    refused, or the rewind of a stop failed. ``failure`` (a
    :class:`FailureReason`) and ``detail`` (the HTTP status for
    ``HTTP_STATUS``, else 0 or FFmpeg's error code) say why, for an open or a
    seek; a stop's leaves them None. Each family of reasons raises a
    subclass: :class:`NotFoundError`, :class:`NotMediaError`,
    :class:`NetworkError` (and its :class:`TlsError`), :class:`DeviceError`;
    a refused seek, a cut-off and other causes raise this class itself."""

    failure: Optional[FailureReason]
    detail: Optional[int]

    def __init__(
        self,
        code: int,
        function: str,
        message: Optional[str] = None,
        failure: Optional[int] = None,
        detail: Optional[int] = None,
    ) -> None:
        super().__init__(code, function, message)
        self.failure = None if failure is None else _known_reason(failure)
        self.detail = detail

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.code, self.function, self._message, self.failure, self.detail))


class NotFoundError(MediaError):
    """The file does not exist (``NO_SUCH_FILE``). A local path that the
    binding finds missing or a directory raises :class:`SourceFileError`, a
    subclass."""


class NotMediaError(MediaError):
    """The source is no media the library plays: not a media file
    (``NOT_MEDIA``), media without audio (``NO_AUDIO_STREAM``), or a URL
    scheme that is not played (``SCHEME_NOT_PLAYED``)."""


class NetworkError(MediaError):
    """The network failed the source: ``HOST_NOT_FOUND``,
    ``CONNECTION_REFUSED``, ``HTTP_STATUS`` (``detail`` is the status),
    ``TIMED_OUT``, ``NETWORK_GAVE_UP``; a refused certificate raises
    :class:`TlsError`, a subclass."""


class TlsError(NetworkError):
    """The server's TLS certificate was refused (``CERTIFICATE_REFUSED``)."""


class DeviceError(MediaError):
    """The audio device: none could be opened (``DEVICE_UNAVAILABLE``), or
    another player holds it (``DEVICE_HELD``)."""


class SourceFileError(NotFoundError):
    """``PLAYER_ERR_MEDIA`` (-13) from an open of a local path that does not
    exist or is a directory: the binding looks at the path itself once the
    library has refused it. ``path`` is the path as given, ``reason`` the
    cause in words ("no such file", "it is a directory", or the system's
    reason why the path cannot be looked at). ``failure`` and ``detail`` are
    the library's, as for every :class:`MediaError`."""

    path: Optional[Source]
    reason: Optional[str]

    def __init__(
        self,
        code: int,
        function: str,
        message: Optional[str] = None,
        path: Optional[Source] = None,
        reason: Optional[str] = None,
        failure: Optional[int] = FailureReason.NO_SUCH_FILE,
        detail: Optional[int] = 0,
    ) -> None:
        super().__init__(code, function, message, failure, detail)
        self.path = path
        self.reason = reason

    def __reduce__(self) -> Tuple[Any, ...]:
        return (
            type(self),
            (self.code, self.function, self._message, self.path, self.reason, self.failure, self.detail),
        )


_ERRORS: Dict[int, Type[PlayerError]] = {
    PLAYER_ERR_STATE: StateError,
    PLAYER_ERR_HANDLE: HandleError,
    PLAYER_ERR_MEDIA: MediaError,
}

# The causes api/velqo_player.h gives for an open's PLAYER_ERR_MEDIA; the same
# words as the .NET binding's.
_OPEN_REFUSED = (
    "the source cannot be opened or has no audio stream, the open time-out ran out, "
    "a close, stop or destroy from another thread cut the open off, or another player holds the audio device"
)

# What a code means from one function, where that says more than the code.
_MEDIA_MESSAGES = {
    "PlayerOpen": _OPEN_REFUSED,
    "PlayerOpenWithTimeout": _OPEN_REFUSED,
    "PlayerSeek": "the source refused the seek, the time-out ran out or another call cut it off; "
    "buffered audio was dropped all the same",
    "PlayerStop": "the rewind failed or was put off; the player is stopped all the same",
}


# The exception of each family of reasons; the rest raise MediaError.
_REASON_ERRORS: Dict[int, Type[MediaError]] = {
    FailureReason.NO_SUCH_FILE: NotFoundError,
    FailureReason.NOT_MEDIA: NotMediaError,
    FailureReason.NO_AUDIO_STREAM: NotMediaError,
    FailureReason.SCHEME_NOT_PLAYED: NotMediaError,
    FailureReason.HOST_NOT_FOUND: NetworkError,
    FailureReason.CONNECTION_REFUSED: NetworkError,
    FailureReason.HTTP_STATUS: NetworkError,
    FailureReason.TIMED_OUT: NetworkError,
    FailureReason.NETWORK_GAVE_UP: NetworkError,
    FailureReason.CERTIFICATE_REFUSED: TlsError,
    FailureReason.DEVICE_UNAVAILABLE: DeviceError,
    FailureReason.DEVICE_HELD: DeviceError,
}

# The calls whose PLAYER_ERR_MEDIA the library gives a reason for.
_REASONED = ("PlayerOpen", "PlayerOpenWithTimeout", "PlayerSeek")


def _known_reason(reason: int) -> FailureReason:
    try:
        return FailureReason(reason)
    except ValueError:  # a reason of a newer library
        return FailureReason.OTHER


def error_text(reason: int) -> str:
    """The library's English sentence for a reason (``PlayerErrorText``)."""
    text = _native.library().PlayerErrorText(_int32(reason, "reason"))
    return text.decode("utf-8") if text is not None else ""


def _reason_message(reason: FailureReason, detail: int) -> str:
    text = error_text(reason)
    if reason == FailureReason.HTTP_STATUS:
        text = "%s (%d)" % (text.rstrip("."), detail)
    return text


def _error(
    code: int, function: str, message: Optional[str] = None, failure: Optional[Tuple[int, int]] = None
) -> PlayerError:
    if code == PLAYER_ERR_MEDIA and failure is not None:
        reason, detail = _known_reason(failure[0]), failure[1]
        if message is None:
            message = _reason_message(reason, detail)
        return _REASON_ERRORS.get(reason, MediaError)(code, function, message, reason, detail)
    if message is None and code == PLAYER_ERR_MEDIA:
        message = _MEDIA_MESSAGES.get(function)
    return _ERRORS.get(code, PlayerError)(code, function, message)


# "scheme:" of two characters or more: a URL for FFmpeg to judge ("C:" is a
# Windows drive).
_URL_SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]+:")


def _local_problem(source: Source) -> Optional[str]:
    """Why a local path cannot be played, in words; None for a URL, or a path
    that is there and not a directory (which the library must have refused
    for what is in it). A path object is a path whatever its name."""
    path = os.fspath(source)
    text = path.decode("latin-1") if isinstance(path, bytes) else path
    if not isinstance(source, os.PathLike) and _URL_SCHEME.match(text) and not os.path.lexists(path):
        return None
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return "no such file"
    except OSError as error:
        return error.strerror or str(error)
    # Only stat()ed, never opened: opening a pipe could wait for a writer for ever.
    return "it is a directory" if stat.S_ISDIR(mode) else None


# --- arguments ---------------------------------------------------------------


def _encode_url(url: Source) -> bytes:
    """A path or URL as the bytes the library gets: str as UTF-8 (on POSIX
    with surrogate escapes, so a file name read from the system goes back
    byte for byte), bytes unchanged, any os.PathLike through os.fspath. A
    path object, and a name of a file that exists, go as a file: URL, so that
    FFmpeg never takes a name such as "Intro: Live.mp3" for a URL."""
    is_path = isinstance(url, os.PathLike)
    url = os.fspath(url)
    if isinstance(url, str):
        url = url.encode("utf-8", "strict" if sys.platform == "win32" else "surrogateescape")
    if b"\0" in url:
        raise ValueError("embedded null character in url")
    if is_path or os.path.exists(url):
        url = b"file:" + url
    return url


def _int32(value: int, what: str) -> int:
    value = operator.index(value)
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise OverflowError("%s %d does not fit in a C int" % (what, value))
    return value


def _clamp(value: int, low: int, high: int) -> int:
    return max(low, min(high, value))


def _timeout_seconds(timeout: Union[int, float]) -> int:
    # Whole seconds in C; a fraction is rounded up so that the time-out is
    # never shorter than asked. Beyond a C int it is as good as no limit.
    if isinstance(timeout, float):
        timeout = math.ceil(timeout)  # ValueError / OverflowError for nan / inf
    return _clamp(operator.index(timeout), _INT32_MIN, _INT32_MAX)


# --- callbacks ---------------------------------------------------------------

_tokens = itertools.count(1)  # next() is atomic under the GIL
_live: "weakref.WeakValueDictionary[int, _Link]" = weakref.WeakValueDictionary()  # token -> _Link of a live Player


class _Link:
    """What the thunks need of one Player: its callables, a weak reference to
    it, and the end-of-stream flags that wait_until_end waits on."""

    __slots__ = (
        "__weakref__",
        "player",
        "state",
        "play_time",
        "read_time",
        "end",
        "metadata",
        "buffering",
        "next_source",
        "registered",
        "lock",
        "condition",
        "end_arrived",
        "end_done",
        "destroyed",
    )

    def __init__(self, player):
        self.player = weakref.ref(player)
        self.state = None
        self.play_time = None
        self.read_time = None
        self.end = None
        self.metadata = None
        self.buffering = None
        self.next_source = None
        # Kinds whose thunk is registered with the library; changed under lock.
        self.registered = set()
        self.lock = threading.Lock()
        # Guards the three flags. end_arrived: the end-of-stream callback has
        # begun; end_done: it has returned. destroyed: destroy() has returned.
        self.condition = threading.Condition(threading.Lock())
        self.end_arrived = False
        self.end_done = False
        self.destroyed = False

    def clear_end(self):
        with self.condition:
            self.end_arrived = False
            self.end_done = False

    def begin_end(self):
        with self.condition:
            self.end_arrived = True

    def finish_end(self):
        with self.condition:
            self.end_done = True
            self.condition.notify_all()

    def mark_destroyed(self):
        with self.condition:
            self.destroyed = True
            self.condition.notify_all()


def _target(token, kind):
    """(player, callable) for a callback of this token, or (None, None)."""
    link = _live.get(token) if token else None
    if link is None:
        return None, None
    callback = getattr(link, kind)
    player = link.player()
    if callback is None or player is None:
        return None, None
    return player, callback


def _dispatch_state(handle, state, token):
    player, callback = _target(token, "state")
    if callback is not None:
        try:
            state = PlayerState(state)
        except ValueError:
            pass
        callback(player, state)


def _time_dispatcher(kind):
    def dispatch(handle, milliseconds, token):
        player, callback = _target(token, kind)
        if callback is not None:
            callback(player, None if milliseconds == NO_TIMESTAMP else milliseconds)

    return dispatch


def _dispatch_end(handle, token):
    link = _live.get(token) if token else None
    if link is None:
        return
    link.begin_end()
    try:
        player = link.player()
        callback = link.end
        if callback is not None and player is not None:
            callback(player)
    finally:
        # After the host's callback, so that wait_until_end returns once
        # whatever that callback did (a close, a destroy) is done.
        link.finish_end()


def _dispatch_metadata(handle, key, value, token):
    player, callback = _target(token, "metadata")
    if callback is not None:
        callback(player, key.decode("utf-8", "replace"), value.decode("utf-8", "replace"))


def _dispatch_buffering(handle, waiting, token):
    player, callback = _target(token, "buffering")
    if callback is not None:
        callback(player, bool(waiting))


def _dispatch_next_source(handle, result, reason, token):
    player, callback = _target(token, "next_source")
    if callback is not None:
        callback(player, _known_reason(reason))


class _Dispatcher:
    """The Python side of one thunk. An exception from a host callback
    propagates out of it to ctypes, which reports it through
    sys.unraisablehook (naming this object, so the callback) and returns to
    the library normally: nothing of it reaches the library."""

    def __init__(self, function, name):
        self._function = function
        self._name = name

    def __call__(self, *arguments):
        self._function(*arguments)

    def __repr__(self):
        return "<velqo_player %s callback>" % self._name


def _immortal(thunk):
    # The library may call a pointer it copied at any time, also while the
    # interpreter clears this module at exit: one reference that is never
    # given back keeps the thunk's C entry point from being freed.
    try:
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(thunk))
    except (AttributeError, OSError):
        pass  # no C API to call (not CPython): the module's reference has to do
    return thunk


def _thunks(name, thunk_type, dispatch):
    # The thunk, and the null pointer of its type that switches it off.
    return _immortal(thunk_type(_Dispatcher(dispatch, name))), thunk_type()


# kind -> (registration function, thunk, null pointer)
_CALLBACKS = {
    "state": ("PlayerSetStateCallback",) + _thunks("state", _native.StateCallbackType, _dispatch_state),
    "play_time": ("PlayerSetPlayTimeCallback",)
    + _thunks("play time", _native.TimeCallbackType, _time_dispatcher("play_time")),
    "read_time": ("PlayerSetReadTimeCallback",)
    + _thunks("read time", _native.TimeCallbackType, _time_dispatcher("read_time")),
    "end": ("PlayerSetEosCallback",) + _thunks("end of stream", _native.EosCallbackType, _dispatch_end),
    "metadata": ("PlayerSetMetadataCallback",)
    + _thunks("metadata", _native.MetadataCallbackType, _dispatch_metadata),
    "buffering": ("PlayerSetBufferingCallback",)
    + _thunks("buffering", _native.BufferingCallbackType, _dispatch_buffering),
    "next_source": ("PlayerSetNextSourceCallback",)
    + _thunks("next source", _native.NextSourceCallbackType, _dispatch_next_source),
}


def _destroy_handle(library, handle):
    # The finaliser of a Player: holds neither the Player nor its callables.
    library.PlayerDestroyHandle(handle)


_Callback = TypeVar("_Callback", StateCallback, TimeCallback, EndCallback)


class _CallbackProperty(Generic[_Callback]):
    """A callback of a Player as a property: reads the callable (or None),
    and registers what is assigned."""

    def __init__(self, kind: str, doc: str) -> None:
        self._kind = kind
        self.__doc__ = doc

    def __get__(self, player: Optional["Player"], owner: Optional[type] = None) -> Optional[_Callback]:
        if player is None:
            return self  # type: ignore[return-value]  # the class's attribute: this property
        return getattr(player._link, self._kind)

    def __set__(self, player: "Player", callback: Optional[_Callback]) -> None:
        player._set_callback(self._kind, callback)


# --- the player --------------------------------------------------------------


class Player:
    """One player of the library: a handle made by ``PlayerCreateHandle``.

    A new player is closed, with volume 64, a preload limit of 1024 KiB, a
    time buffering of 2000 ms and an open time-out of 20 s. Use it as a
    context manager, or call :meth:`destroy`; a Player that is
    garbage-collected is destroyed too (it stops playing), so keep a
    reference for as long as it should play.

    Every method may be called from any thread, callbacks included (the
    library serialises calls on one player). A failing call raises a
    :class:`PlayerError` subclass; once the player has been destroyed every
    method raises :class:`HandleError` without calling the library.

    Callbacks are the properties ``on_state``, ``on_play_time``,
    ``on_read_time``, ``on_end``, ``on_metadata`` and ``on_buffering`` (or
    the keyword arguments of the same names). Each is a callable or None, takes the Player first, and may call
    any method of any player, :meth:`close` and :meth:`destroy` included. An
    exception it raises is reported through ``sys.unraisablehook`` and
    otherwise ignored.
    """

    def __init__(
        self,
        *,
        on_state: Optional[StateCallback] = None,
        on_play_time: Optional[TimeCallback] = None,
        on_read_time: Optional[TimeCallback] = None,
        on_end: Optional[EndCallback] = None,
        on_metadata: Optional[MetadataCallback] = None,
        on_buffering: Optional[BufferingCallback] = None,
        on_next_source: Optional[NextSourceCallback] = None,
    ) -> None:
        library = _native.library()
        out = ctypes.c_void_p()
        code = library.PlayerCreateHandle(ctypes.byref(out))
        if code != PLAYER_OK:
            raise _error(code, "PlayerCreateHandle")
        self._library = library
        self._handle = out.value
        self._link = _Link(self)
        self._token = next(_tokens)
        _live[self._token] = self._link
        self._finalizer = weakref.finalize(self, _destroy_handle, library, self._handle)
        try:
            # The end of stream first: it is registered even without a
            # callable, for wait_until_end.
            self._set_callback("end", on_end)
            for kind, callback in (
                ("state", on_state),
                ("play_time", on_play_time),
                ("read_time", on_read_time),
                ("metadata", on_metadata),
                ("buffering", on_buffering),
                ("next_source", on_next_source),
            ):
                if callback is not None:
                    self._set_callback(kind, callback)
        except BaseException:
            self.destroy()
            raise

    # --- lifetime ---

    @property
    def handle(self) -> Optional[int]:
        """The library's handle (an int), or None once destroyed."""
        return self._handle

    def destroy(self) -> None:
        """Destroys the handle (``PlayerDestroyHandle``): a playing or paused
        player reports STOPPED then CLOSED, an opened or stopped one CLOSED,
        before this returns; after it no callback of this player runs (from
        the player's own reader or device thread the teardown, and its state
        reports, finish just after that thread leaves the callback). Doing it
        again does nothing; so does a call while another thread destroys it.
        """
        if self._handle is None:
            return
        self._handle = None
        try:
            self._finalizer()  # runs PlayerDestroyHandle once, whoever calls
        finally:
            self._link.mark_destroyed()

    def __enter__(self) -> "Player":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.destroy()

    def __repr__(self) -> str:
        if self._handle is None:
            return "<velqo_player.Player destroyed>"
        return "<velqo_player.Player handle=%d>" % self._handle

    # --- calls ---

    def _call(self, function: str, *arguments: Any) -> None:
        handle = self._handle
        if handle is None:
            raise HandleError(PLAYER_ERR_HANDLE, function, "the player has been destroyed")
        code = getattr(self._library, function)(handle, *arguments)
        if code != PLAYER_OK:
            failure = self._last_failure(handle) if code == PLAYER_ERR_MEDIA and function in _REASONED else None
            raise _error(code, function, failure=failure)

    def _last_failure(self, handle: int) -> Optional[Tuple[int, int]]:
        reason, detail = ctypes.c_int(), ctypes.c_int()
        if self._library.PlayerGetLastError(handle, ctypes.byref(reason), ctypes.byref(detail)) != PLAYER_OK:
            return None
        return reason.value, detail.value

    def _read(self, function: str) -> int:
        out = ctypes.c_int()
        self._call(function, ctypes.byref(out))
        return out.value

    def _read_from_source(self, function: str) -> Optional[int]:
        # Refused only while no source is open: that is an answer, not a fault.
        try:
            return self._read(function)
        except StateError:
            return None

    # --- transport ---

    def open(self, url: Source, timeout: Optional[Union[int, float]] = None) -> None:
        """Opens a file path or URL (``str`` goes in as UTF-8, ``bytes``
        unchanged, any ``os.PathLike`` is accepted, and always taken as a path;
        a ``str`` or ``bytes`` that names an existing file is that file,
        whatever it looks like) and the audio device, and
        reports OPENED. ``timeout`` None uses the player's open time-out
        (``PlayerOpen``); otherwise it is stored as the time-out in seconds,
        rounded up to whole seconds, for this and later opens
        (``PlayerOpenWithTimeout``; below 0 gives up at once).

        Raises StateError when the player is not closed; SourceFileError
        when ``url`` is a local path that does not exist or is a directory;
        MediaError for the library's other causes (the
        source is not media or has no audio stream, the time-out ran out,
        another thread cut the open off, or another player holds the audio
        device). The player stays closed and can be opened again.
        """
        encoded = _encode_url(url)
        function = "PlayerOpen" if timeout is None else "PlayerOpenWithTimeout"
        arguments = () if timeout is None else (_timeout_seconds(timeout),)
        self._link.clear_end()
        try:
            self._call(function, encoded, *arguments)
        except MediaError as refused:
            problem = _local_problem(url)
            if problem is None:
                raise
            message = "%s: %s" % (problem, os.fsdecode(os.fspath(url)))
            failure = refused.failure if refused.failure is not None else FailureReason.NO_SUCH_FILE
            raise SourceFileError(refused.code, function, message, url, problem, failure, refused.detail) from None

    def close(self) -> None:
        """Stops a playing or paused player, closes the source and the audio
        device and reports CLOSED (unless closed already). Safe in every
        state."""
        self._call("PlayerClose")

    def play(self) -> None:
        """Starts or resumes playback and reports PLAYING; the first mixing
        steps after it are silent (30 unless :meth:`set_start_mute` chose
        another number). Raises StateError when closed."""
        self._link.clear_end()
        self._call("PlayerPlay")

    def pause(self) -> None:
        """Reports PAUSED; nothing is read or decoded until :meth:`play`.
        Pausing a paused player does nothing. Raises StateError when closed."""
        self._call("PlayerPause")

    def stop(self) -> None:
        """Reports STOPPED, drops the buffered audio and rewinds to the start.
        Raises StateError when closed; MediaError when the rewind failed (the
        player is stopped all the same)."""
        self._call("PlayerStop")

    def seek(self, milliseconds: int) -> None:
        """Moves to the position (the nearest frame at or before it); the
        state stays. Raises StateError when closed, MediaError when the source
        refuses (buffered audio is dropped all the same)."""
        self._call("PlayerSeek", _int32(milliseconds, "position"))

    def wait_until_end(self, timeout: Optional[float] = None) -> bool:
        """Waits for the end of the stream. True once the end-of-stream
        callback (``on_end`` included) has run since the last :meth:`open` or
        :meth:`play`; False when ``timeout`` seconds (None: no limit) pass
        first, or when the player is destroyed meanwhile other than by that
        callback. Raises HandleError on a player destroyed before the end."""
        link = self._link
        with link.condition:
            if link.destroyed and not link.end_arrived:
                raise HandleError(PLAYER_ERR_HANDLE, "wait_until_end", "the player has been destroyed")
            link.condition.wait_for(lambda: link.end_done or (link.destroyed and not link.end_arrived), timeout)
            return link.end_done

    # --- values ---

    @property
    def volume(self) -> int:
        """The volume, 0..128 (128 leaves the samples unchanged); a value set
        outside that range is clamped. Takes effect at the next mixing step;
        any state."""
        return self._read("PlayerGetVolume")

    @volume.setter
    def volume(self, volume: int) -> None:
        self._call("PlayerSetVolume", _clamp(operator.index(volume), 0, _VOLUME_MAX))

    def tag(self, key: str) -> Optional[str]:
        """A tag of the open source (``PlayerGetTag``), such as ``"title"``,
        ``"artist"``, ``"album"``, ``"date"`` or ``"track"``, in any letter
        case; None when the source has no such tag or no source is open."""
        handle = self._handle
        if handle is None:
            raise HandleError(PLAYER_ERR_HANDLE, "PlayerGetTag", "the player has been destroyed")
        name = key.encode("utf-8")
        while True:
            needed = self._library.PlayerGetTag(handle, name, None, 0)
            if needed in (PLAYER_ERR_MEDIA, PLAYER_ERR_STATE):
                return None
            if needed < 0:
                raise _error(needed, "PlayerGetTag")
            buffer = ctypes.create_string_buffer(needed)
            if self._library.PlayerGetTag(handle, name, buffer, needed) == PLAYER_OK:
                return buffer.value.decode("utf-8", "replace")
            # Another source opened meanwhile, with a longer value: ask again.

    @property
    def last_error(self) -> Tuple[FailureReason, int]:
        """Why the last open or seek failed, or why the stream ended
        (``PlayerGetLastError``): a :class:`FailureReason` and its detail (the
        HTTP status for ``HTTP_STATUS``). ``(FailureReason.NONE, 0)`` after
        an open or seek that succeeded, or a source that played to its end."""
        reason, detail = ctypes.c_int(), ctypes.c_int()
        self._call("PlayerGetLastError", ctypes.byref(reason), ctypes.byref(detail))
        return _known_reason(reason.value), detail.value

    @property
    def state(self) -> PlayerState:
        """The state, a :class:`PlayerState` (in any state, closed too)."""
        value = self._read("PlayerGetState")
        try:
            return PlayerState(value)
        except ValueError:
            return value  # type: ignore[return-value]  # a state this binding does not know

    @property
    def play_time(self) -> Optional[int]:
        """Milliseconds: the position of the last decoded frame, 0 after a
        stop; None while the player is closed."""
        return self._read_from_source("PlayerGetPlayTime")

    @property
    def heard_time(self) -> Optional[int]:
        """Milliseconds: the position of the sample the audio device plays
        now, its own and the driver's buffering taken off; it trails
        :attr:`play_time` by what is buffered, stands while paused, and is 0
        after an open or a stop until the first sample played since is heard.
        None while the player is closed. Since 1.1.0."""
        return self._read_from_source("PlayerGetHeardTime")

    @property
    def total_time(self) -> Optional[int]:
        """Milliseconds: the source's duration, truncated; 1511828489 for a
        source of unknown duration (a stream without a length, an HLS
        playlist without an end), FFmpeg's marker divided down like any
        other value. None while the player is closed."""
        return self._read_from_source("PlayerGetTotalTime")

    @property
    def buffered_time(self) -> Optional[int]:
        """Milliseconds of audio read and not yet decoded; None while the
        player is closed."""
        return self._read_from_source("PlayerGetBufferedTime")

    def set_start_mute(self, steps: int) -> None:
        """How many mixing steps each play, resume and seek mutes, 0..30
        (clamped; a new player has 30). With 0 the first sample of the
        source, or of the position sought, is the first heard. Takes effect
        at the next mixing step; any state. Since 1.1.0."""
        self._call("PlayerSetStartMute", _clamp(operator.index(steps), 0, _START_MUTE_MAX))

    def queue_next(self, url: Optional[Source]) -> None:
        """Names the source that follows the current one without a gap
        (``PlayerQueueNext``): the library opens it ahead of time, and its
        first sample follows the current source's last one. None takes it
        back; stop, seek and close take it back too. Raises StateError while
        closed, or once the current source's end is being played out;
        MediaError for a scheme the library does not play. Since 1.1.0."""
        self._call("PlayerQueueNext", None if url is None else _encode_url(url))

    def set_preload_buffer_size(self, kibibytes: int) -> None:
        """How far the reader may read ahead, in KiB; 0 means no limit, a
        negative value stops reading. Takes effect at once; any state."""
        self._call("PlayerSetPreloadBufferSize", _int32(kibibytes, "preload size"))

    def set_time_buffering(self, milliseconds: int) -> None:
        """How much audio is buffered before decoding starts, in
        milliseconds. Takes effect at the next open; any state."""
        self._call("PlayerSetTimeBuffering", _int32(milliseconds, "time buffering"))

    # --- callbacks ---

    on_state: _CallbackProperty[StateCallback] = _CallbackProperty(
        "state",
        """``callback(player, state)`` after every real change of state, with a
        :class:`PlayerState`. Thread: the thread whose call changed the state
        (inside open, play, pause, stop, close, destroy), before that call
        returns; the audio device's thread when the end of the stream stops
        the player; the unloading thread when the library is unloaded.""",
    )
    on_play_time: _CallbackProperty[TimeCallback] = _CallbackProperty(
        "play_time",
        """``callback(player, milliseconds)`` once per decoded frame, with its
        position (None: the packet carried no timestamp). Thread: the audio
        device's thread; keep it short, the device waits for it.""",
    )
    on_read_time: _CallbackProperty[TimeCallback] = _CallbackProperty(
        "read_time",
        """``callback(player, milliseconds)`` once per packet read, with its
        position (None: no timestamp). Thread: the player's reader thread.""",
    )
    on_end: _CallbackProperty[EndCallback] = _CallbackProperty(
        "end",
        """``callback(player)`` at the end of the stream, once the player has
        stopped and rewound (after ``on_state`` reported STOPPED). Thread: a
        short-lived thread of its own.""",
    )

    on_metadata: _CallbackProperty[MetadataCallback] = _CallbackProperty(
        "metadata",
        """``callback(player, key, value)`` with what a radio says of itself
        (ICY metadata): ``"icy-name"`` once per open, ``"StreamTitle"`` each
        time the title changes. While it is set, an open asks the server for
        this metadata (set it before :meth:`open`). Thread: the player's
        reader thread.""",
    )

    on_buffering: _CallbackProperty[BufferingCallback] = _CallbackProperty(
        "buffering",
        """``callback(player, waiting)``: True once playback has waited 100 ms
        for data (a network stream that fills its time buffering, or stalls),
        False with the first audio after the wait. Thread: the audio device's
        thread; keep it short.""",
    )

    on_next_source: _CallbackProperty[NextSourceCallback] = _CallbackProperty(
        "next_source",
        """``callback(player, reason)`` for the source named by
        :meth:`queue_next`: ``FailureReason.NONE`` as its first sample is about
        to be played (thread: the audio device's; keep it short), or why it
        could not be opened (thread: the player's reader), and the current
        source then ends as without it.""",
    )

    def _set_callback(self, kind: str, callback: Optional[Callable[..., None]]) -> None:
        if callback is not None and not callable(callback):
            raise TypeError("a callback must be callable or None, not %s" % type(callback).__name__)
        function, thunk, off = _CALLBACKS[kind]
        if self._handle is None:
            raise HandleError(PLAYER_ERR_HANDLE, function, "the player has been destroyed")
        # The end of stream stays registered for wait_until_end; the others
        # are registered only while set, so that the library does not come
        # into Python once per frame for nothing. The callable and the
        # registration change together, so that two threads setting one
        # callback cannot leave a callable set and its thunk unregistered.
        wanted = kind == "end" or callback is not None
        link = self._link
        with link.lock:
            setattr(link, kind, callback)
            if (kind in link.registered) != wanted:
                if wanted:
                    self._call(function, thunk, self._token)
                    link.registered.add(kind)
                else:
                    self._call(function, off, None)
                    link.registered.discard(kind)
