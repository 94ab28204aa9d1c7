"""Shared set-up of the binding's tests.

The tests run the library named by VELQO_PLAYER_LIBRARY on SDL's disk
driver, which writes exactly what the library mixes (s16le stereo 44100 Hz)
to one file, unpaced. SDL reads these variables when a player opens the
device, so they are set here, before any test opens one. Each open truncates
the file, so after a close it holds what that player played.
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import wave

import pytest

LIBRARY = os.environ.get("VELQO_PLAYER_LIBRARY")
SCRATCH = tempfile.mkdtemp(prefix="velqo-python-")
atexit.register(shutil.rmtree, SCRATCH, True)
DEVICE_OUTPUT = os.path.join(SCRATCH, "device.raw")
os.environ["SDL_AUDIODRIVER"] = "disk"
os.environ["SDL_DISKAUDIOFILE"] = DEVICE_OUTPUT
os.environ["SDL_DISKAUDIODELAY"] = "0"

import velqo_player  # noqa: E402  (after the environment it depends on)
from velqo_player import _native, _player  # noqa: E402

# Guards against hangs only; a clean run takes a fraction of this.
DEADLINE = 30.0

FRAME_BYTES = 4  # s16 stereo
DEVICE_CHUNK_BYTES = 1024 * FRAME_BYTES  # the library's device buffer
MUTED_CHUNKS = 30


def pytest_configure(config):
    if not LIBRARY:
        raise pytest.UsageError("set VELQO_PLAYER_LIBRARY to the library to test, e.g. run-tests build-py/libvelqoplayer.so.1")


def pytest_report_header(config):
    return "velqo_player from %s, library %s" % (os.path.dirname(velqo_player.__file__), LIBRARY)


# --- media -------------------------------------------------------------------


def ffmpeg(*arguments):
    command = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"]
    command += list(arguments)
    subprocess.run(command, check=True)


def make_noise_wav(path, seconds):
    """A s16 44100 Hz stereo WAV of white noise, a different noise on each
    channel, so that any stretch of it occurs only once."""
    ffmpeg(
        "-f", "lavfi", "-i", "anoisesrc=d=%s:a=0.5:seed=11" % seconds,
        "-f", "lavfi", "-i", "anoisesrc=d=%s:a=0.5:seed=23" % seconds,
        "-filter_complex", "amerge=inputs=2",
        "-ar", "44100", "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-flags:a", "+bitexact",
        str(path),
    )  # fmt: skip
    return path


def wav_frames(path):
    with wave.open(str(path), "rb") as source:
        assert (source.getnchannels(), source.getsampwidth(), source.getframerate()) == (2, 2, 44100)
        return source.readframes(source.getnframes())


@pytest.fixture(scope="session")
def media_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("media")


@pytest.fixture(scope="session")
def noise_wav(media_dir):
    """1.5 s of stereo noise: plays to its end in well under a second."""
    return make_noise_wav(media_dir / "noise.wav", 1.5)


def device_output():
    """What the last player that opened the device played (read after its close)."""
    with open(DEVICE_OUTPUT, "rb") as output:
        return output.read()


# --- callbacks ---------------------------------------------------------------


class Recorder:
    """Records every callback as (kind, value, player, thread ident), and
    lets a test wait for one with a deadline."""

    def __init__(self):
        self.events = []
        self._condition = threading.Condition()

    def add(self, kind, player, value=None):
        with self._condition:
            self.events.append((kind, value, player, threading.get_ident()))
            self._condition.notify_all()

    def state(self, player, state):
        self.add("state", player, state)

    def play_time(self, player, milliseconds):
        self.add("play_time", player, milliseconds)

    def read_time(self, player, milliseconds):
        self.add("read_time", player, milliseconds)

    def end(self, player):
        self.add("end", player)

    def callbacks(self):
        return {
            "on_state": self.state,
            "on_play_time": self.play_time,
            "on_read_time": self.read_time,
            "on_end": self.end,
        }

    def of(self, kind):
        with self._condition:
            return [event for event in self.events if event[0] == kind]

    def values(self, kind):
        return [event[1] for event in self.of(kind)]

    def threads(self, kind):
        return {event[3] for event in self.of(kind)}

    def wait_for(self, predicate, timeout=DEADLINE):
        with self._condition:
            return self._condition.wait_for(lambda: predicate(self.events), timeout)

    def wait_for_state(self, state, timeout=DEADLINE):
        return self.wait_for(lambda events: any(e[0] == "state" and e[1] == state for e in events), timeout)


@pytest.fixture
def recorder():
    return Recorder()


class Unraisables:
    def __init__(self):
        self.reports = []

    def __call__(self, report):
        self.reports.append((report.exc_type, report.exc_value, report.err_msg, report.object))

    def take(self):
        taken, self.reports = self.reports, []
        return taken


@pytest.fixture(autouse=True)
def unraisable(monkeypatch):
    """Collects what reaches sys.unraisablehook; a test that expects reports
    takes them, any left over fail the test."""
    hook = Unraisables()
    monkeypatch.setattr(sys, "unraisablehook", hook)
    yield hook
    left = hook.take()
    assert not left, "unexpected unraisable exceptions: %r" % (left,)


@pytest.fixture(autouse=True)
def no_player_left():
    """Destroys whatever player a test left alive, so that the single audio
    device is free for the next test even after a failure."""
    yield
    for link in list(_player._live.values()):
        player = link.player()
        if player is not None:
            player.destroy()


# --- helpers -----------------------------------------------------------------


def raw_state(handle):
    """PlayerGetState called directly: (result code, state)."""
    import ctypes

    out = ctypes.c_int(-100)
    code = _native.library().PlayerGetState(handle, ctypes.byref(out))
    return code, out.value


def wait_until(predicate, timeout=DEADLINE, interval=0.005):
    end = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(interval)
    return True
