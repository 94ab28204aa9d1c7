"""Result codes as exceptions, the codes that are answers instead, a
destroyed player, and arguments the binding refuses before the library."""

import pathlib
import pickle

import pytest

from conftest import raw_state
from velqo_player import (
    PLAYER_ERR_HANDLE,
    PLAYER_ERR_MEDIA,
    PLAYER_ERR_STATE,
    DeviceError,
    HandleError,
    MediaError,
    NetworkError,
    NotMediaError,
    Player,
    PlayerError,
    PlayerState,
    SourceFileError,
    StateError,
    _native,
)


def open_player(url):
    player = Player()
    player.open(url)
    return player


def destroyed_behind_the_binding(url):
    # The handle goes through the C interface directly: the binding still
    # thinks it valid, so the library itself answers.
    player = Player()
    assert _native.library().PlayerDestroyHandle(player.handle) == 0
    return player


# (setup, action, exception, code, C function); setup gets the test's files.
ERROR_CASES = {
    "play-closed": (lambda f: Player(), lambda p, f: p.play(), StateError, PLAYER_ERR_STATE, "PlayerPlay"),
    "pause-closed": (lambda f: Player(), lambda p, f: p.pause(), StateError, PLAYER_ERR_STATE, "PlayerPause"),
    "stop-closed": (lambda f: Player(), lambda p, f: p.stop(), StateError, PLAYER_ERR_STATE, "PlayerStop"),
    "seek-closed": (lambda f: Player(), lambda p, f: p.seek(10), StateError, PLAYER_ERR_STATE, "PlayerSeek"),
    "open-opened": (
        lambda f: open_player(f["good"]),
        lambda p, f: p.open(f["good"]),
        StateError,
        PLAYER_ERR_STATE,
        "PlayerOpen",
    ),
    "open-with-timeout-opened": (
        lambda f: open_player(f["good"]),
        lambda p, f: p.open(f["good"], timeout=5),
        StateError,
        PLAYER_ERR_STATE,
        "PlayerOpenWithTimeout",
    ),
    "open-missing": (
        lambda f: Player(),
        lambda p, f: p.open(f["missing"]),
        SourceFileError,
        PLAYER_ERR_MEDIA,
        "PlayerOpen",
    ),
    "open-missing-with-timeout": (
        lambda f: Player(),
        lambda p, f: p.open(f["missing"], timeout=2),
        SourceFileError,
        PLAYER_ERR_MEDIA,
        "PlayerOpenWithTimeout",
    ),
    "open-directory": (
        lambda f: Player(),
        lambda p, f: p.open(f["directory"]),
        SourceFileError,
        PLAYER_ERR_MEDIA,
        "PlayerOpen",
    ),
    "open-junk": (lambda f: Player(), lambda p, f: p.open(f["junk"]), NotMediaError, PLAYER_ERR_MEDIA, "PlayerOpen"),
    "open-unreachable-url": (
        lambda f: Player(),
        lambda p, f: p.open("http://127.0.0.1:1/none.mp3", timeout=1),
        NetworkError,
        PLAYER_ERR_MEDIA,
        "PlayerOpenWithTimeout",
    ),
    "open-device-held": (
        lambda f: (Player(), open_player(f["good"])),  # the second holds the device
        lambda p, f: p.open(f["good"]),
        DeviceError,
        PLAYER_ERR_MEDIA,
        "PlayerOpen",
    ),
    "open-timeout-below-zero": (
        lambda f: Player(),
        lambda p, f: p.open(f["good"], timeout=-1),
        NetworkError,
        PLAYER_ERR_MEDIA,
        "PlayerOpenWithTimeout",
    ),
    "library-answers-handle": (
        destroyed_behind_the_binding,
        lambda p, f: p.play(),
        HandleError,
        PLAYER_ERR_HANDLE,
        "PlayerPlay",
    ),
    "library-answers-handle-getter": (
        destroyed_behind_the_binding,
        lambda p, f: p.volume,
        HandleError,
        PLAYER_ERR_HANDLE,
        "PlayerGetVolume",
    ),
}


@pytest.fixture(scope="module")
def files(media_dir, noise_wav):
    junk = media_dir / "junk.mp3"
    junk.write_bytes(bytes(range(256)) * 64)
    return {"good": noise_wav, "missing": media_dir / "no such file.wav", "junk": junk, "directory": media_dir}


@pytest.mark.parametrize("case", ERROR_CASES, ids=list(ERROR_CASES))
def test_result_codes_raise_their_exception(files, case):
    setup, action, exception, code, function = ERROR_CASES[case]
    made = setup(files)
    player = made[0] if isinstance(made, tuple) else made
    with pytest.raises(exception) as raised:
        action(player, files)
    error = raised.value
    assert isinstance(error, PlayerError)
    assert type(error) is exception
    assert (error.code, error.function) == (code, function)
    assert function in str(error) and str(code) in str(error)
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.code, copy.function, str(copy)) == (exception, code, function, str(error))


# What an open's MediaError says: the binding's own finding for a local path,
# else the library's sentence for its reason. (source, words the message holds, reason)
OPEN_MESSAGES = {
    "missing path": (lambda f: f["missing"], ["no such file: ", "no such file.wav"], "no such file"),
    "missing path as bytes": (lambda f: bytes(f["missing"]), ["no such file: "], "no such file"),
    "directory": (lambda f: str(f["directory"]), ["it is a directory: "], "it is a directory"),
    "junk": (lambda f: f["junk"], ["not a media file"], None),
    "missing file: URL": (lambda f: "file:" + str(f["missing"]), ["The file does not exist."], None),
    # A path object is a path, also when its name begins like a URL.
    "missing path object that looks like a URL": (
        lambda f: pathlib.Path("http:", "127.0.0.1:1", "x.wav"),
        ["no such file: "],
        "no such file",
    ),
}


@pytest.mark.parametrize("case", OPEN_MESSAGES, ids=list(OPEN_MESSAGES))
def test_open_errors_say_what_the_host_can_know(files, case):
    source, words, reason = OPEN_MESSAGES[case]
    url = source(files)
    with Player() as player:
        with pytest.raises(MediaError) as raised:
            player.open(url)
    error = raised.value
    for word in words:
        assert word in str(error), (word, str(error))
    assert isinstance(error, SourceFileError) == (reason is not None), type(error)
    if reason is not None:
        assert (error.path, error.reason) == (url, reason)


def test_refused_open_leaves_the_player_closed_and_reusable(files):
    with Player() as player:
        with pytest.raises(MediaError):
            player.open(files["missing"])
        assert player.state == PlayerState.CLOSED
        player.open(files["good"], timeout=2.5)
        assert player.state == PlayerState.OPENED


def test_answers_that_are_not_errors(files):
    with Player() as player:
        # No source open: the library refuses the times; that is the answer "none".
        assert (player.play_time, player.total_time) == (None, None)
        player.close()  # closing a closed player is fine
        player.open(files["good"])
        assert (player.play_time, player.total_time) == (0, 1500)
        player.play()
        player.pause()
        player.pause()  # pausing a paused player does nothing
        assert player.state == PlayerState.PAUSED
        player.close()
        assert (player.play_time, player.total_time) == (None, None)


# Every method and property of a Player, as (name, call).
EVERY_CALL = {
    "open": lambda p, f: p.open(f["good"]),
    "open-timeout": lambda p, f: p.open(f["good"], timeout=1),
    "close": lambda p, f: p.close(),
    "play": lambda p, f: p.play(),
    "pause": lambda p, f: p.pause(),
    "stop": lambda p, f: p.stop(),
    "seek": lambda p, f: p.seek(0),
    "volume-get": lambda p, f: p.volume,
    "volume-set": lambda p, f: setattr(p, "volume", 10),
    "state": lambda p, f: p.state,
    "play_time": lambda p, f: p.play_time,
    "total_time": lambda p, f: p.total_time,
    "preload": lambda p, f: p.set_preload_buffer_size(10),
    "time-buffering": lambda p, f: p.set_time_buffering(10),
    "on_state": lambda p, f: setattr(p, "on_state", print),
    "on_play_time": lambda p, f: setattr(p, "on_play_time", None),
    "on_read_time": lambda p, f: setattr(p, "on_read_time", print),
    "on_end": lambda p, f: setattr(p, "on_end", None),
    "wait_until_end": lambda p, f: p.wait_until_end(0),
}


class NoLibrary:
    def __getattr__(self, name):
        raise AssertionError("%s reached the library" % name)


def test_a_destroyed_player_raises_cleanly(files):
    player = Player()
    player.open(files["good"])
    handle = player.handle
    player.destroy()
    assert player.handle is None and repr(player) == "<velqo_player.Player destroyed>"
    assert raw_state(handle)[0] == PLAYER_ERR_HANDLE, "the handle outlived destroy()"

    # Nothing may reach the library with the stale handle.
    player._library = NoLibrary()
    for name, call in EVERY_CALL.items():
        with pytest.raises(HandleError) as raised:
            call(player, files)
        assert raised.value.code == PLAYER_ERR_HANDLE, name
    player.destroy()  # again: nothing
    with player:
        pass  # and leaving a with block of it
    # Callbacks that were set stay readable.
    assert player.on_state is None


def test_arguments_refused_before_the_library(files):
    with Player() as player:
        for url, error in ((b"a\0b", ValueError), ("a\0b", ValueError), (17, TypeError), (None, TypeError)):
            with pytest.raises(error):
                player.open(url)
        for timeout in (float("nan"), float("inf"), "5"):
            with pytest.raises((ValueError, OverflowError, TypeError)):
                player.open(files["good"], timeout=timeout)
        assert player.state == PlayerState.CLOSED
        for call in (player.seek, player.set_time_buffering, player.set_preload_buffer_size):
            with pytest.raises(OverflowError):
                call(2**31)
            with pytest.raises(TypeError):
                call(1.5)
        with pytest.raises(TypeError):
            player.on_state = "not callable"
        assert player.on_state is None


def test_volume_is_clamped_like_the_library_does(files):
    with Player() as player:
        assert player.volume == 64
        for wanted, stored in ((100, 100), (129, 128), (2**40, 128), (-1, 0), (-(2**40), 0)):
            player.volume = wanted
            assert player.volume == stored
