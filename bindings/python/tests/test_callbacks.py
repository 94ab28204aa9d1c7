"""Callbacks against the garbage collector, and exceptions raised in them."""

import gc
import threading
import time
import weakref

import pytest

from conftest import DEADLINE, Recorder, make_noise_wav, raw_state
from velqo_player import PLAYER_ERR_HANDLE, Player, PlayerState

KINDS = ("on_state", "on_play_time", "on_read_time", "on_end")


class Boom(Exception):
    pass


@pytest.mark.parametrize("kind", KINDS)
def test_an_exception_in_a_callback_is_reported_and_playback_goes_on(noise_wav, recorder, unraisable, kind):
    def raising(player, *value):
        raise Boom(kind)

    callbacks = recorder.callbacks()
    callbacks[kind] = raising
    with Player(**callbacks) as player:
        player.open(noise_wav)
        player.play()
        assert player.wait_until_end(DEADLINE), "the end did not come"
        assert player.state == PlayerState.STOPPED
        player.close()
    reports = unraisable.take()
    assert reports, "nothing reached sys.unraisablehook"
    name = {"on_state": "state", "on_play_time": "play time", "on_read_time": "read time", "on_end": "end of stream"}
    for exc_type, exc_value, err_msg, culprit in reports:
        assert exc_type is Boom and exc_value.args == (kind,)
        assert repr(culprit) == "<velqo_player %s callback>" % name[kind]
    # The other callbacks were not disturbed.
    for other in ("state", "play_time", "read_time", "end"):
        if "on_" + other != kind:
            assert recorder.of(other), "no %s callback" % other


def test_callbacks_survive_collections_while_they_arrive(noise_wav):
    """The only references to the callables are the player's; the main
    thread and the callbacks themselves (on the library's threads) collect
    garbage all along."""
    recorder = Recorder()
    counts = {"play_time": 0}

    def collect_now_and_then(player, milliseconds):
        counts["play_time"] += 1
        if counts["play_time"] % 8 == 0:
            gc.collect()
        recorder.play_time(player, milliseconds)

    with Player() as player:
        player.on_state = lambda p, state: recorder.state(p, state)
        player.on_play_time = collect_now_and_then
        player.on_read_time = lambda p, ms, record=recorder.read_time: (gc.collect(0), record(p, ms))
        player.on_end = recorder.end
        del collect_now_and_then
        player.open(noise_wav)
        total = player.total_time
        player.play()
        deadline = time.monotonic() + DEADLINE
        while not player.wait_until_end(0):
            gc.collect()
            assert time.monotonic() < deadline, "the end did not come"
        player.close()
    assert recorder.values("state") == [PlayerState.OPENED, PlayerState.PLAYING, PlayerState.STOPPED, PlayerState.CLOSED]
    assert recorder.values("play_time")[-1] > total - 100
    assert recorder.values("read_time")[-1] > total - 100
    assert len(recorder.of("end")) == 1


def make_dropped_player(recorder, url=None, play=False):
    """A player whose callbacks refer to the player itself (a reference
    cycle only the collector frees), given back as its handle and a weak
    reference."""
    player = Player()
    # Each refers to the player; the recorder keeps no reference to it.
    player.on_state = lambda p, state: recorder.state(player and None, state)
    player.on_play_time = lambda p, ms: recorder.play_time(player and None, ms)
    player.on_read_time = lambda p, ms: recorder.read_time(player and None, ms)
    player.on_end = lambda p: recorder.end(player and None)
    if url is not None:
        player.open(url)
    if play:
        player.play()
    return player.handle, weakref.ref(player)


def test_a_collected_player_is_destroyed_while_it_plays(media_dir, recorder, monkeypatch):
    source = make_noise_wav(media_dir / "five-seconds.wav", 5)
    # Paced like a sound card for this player: it plays for seconds, so the
    # collection below meets it playing, its callbacks arriving.
    monkeypatch.setenv("SDL_DISKAUDIODELAY", "20")
    gc.disable()  # only the loop below collects
    try:
        handle, dropped = make_dropped_player(recorder, source, play=True)
        assert dropped() is not None, "the player went without the collector"
        assert recorder.wait_for(lambda events: any(e[0] == "play_time" for e in events))
        deadline = time.monotonic() + DEADLINE
        while dropped() is not None:
            gc.collect()  # while the device and reader threads call back
            assert time.monotonic() < deadline
    finally:
        gc.enable()
    # The finaliser destroyed the handle as the collection freed the player.
    assert raw_state(handle)[0] == PLAYER_ERR_HANDLE
    assert not recorder.of("end"), "the player had reached its end"
    settled = len(recorder.events)
    time.sleep(0.1)
    assert len(recorder.events) == settled, "callbacks of a destroyed player still arrive"
    # The device was given back with the handle.
    with Player() as player:
        player.open(source)


def test_a_player_collected_on_a_library_thread_is_destroyed_there(noise_wav):
    """A dropped player is collected inside another player's callback: its
    finaliser destroys it on the device or reader thread of that player."""
    gc.disable()  # only the callbacks below collect
    try:
        handle, dropped = make_dropped_player(Recorder())
        collected_on = []
        weakref.finalize(dropped(), lambda: collected_on.append(threading.get_ident()))
        collecting_threads = set()

        def collect(player, milliseconds):
            if not collected_on:
                collecting_threads.add(threading.get_ident())
                gc.collect()

        with Player(on_play_time=collect, on_read_time=collect) as player:
            player.open(noise_wav)
            player.play()
            assert player.wait_until_end(DEADLINE)
    finally:
        gc.enable()
    assert dropped() is None
    assert len(collected_on) == 1 and collected_on[0] in collecting_threads
    assert threading.get_ident() not in collecting_threads
    assert raw_state(handle)[0] == PLAYER_ERR_HANDLE


def test_replacing_callbacks_while_they_arrive(noise_wav):
    """The callable is swapped, and switched off and on, under a playing
    player; afterwards the last one set gets every report."""
    seen = []
    callables = [lambda p, ms, n=n: seen.append(n) for n in range(4)]
    with Player() as player:
        player.on_play_time = callables[0]
        player.open(noise_wav)
        player.play()
        swaps = 0
        deadline = time.monotonic() + DEADLINE
        while not player.wait_until_end(0):
            swaps += 1
            player.on_play_time = callables[swaps % 4] if swaps % 5 else None
            time.sleep(0.0005)  # lets the device thread in
            assert time.monotonic() < deadline
        assert set(seen) <= {0, 1, 2, 3}
        player.on_play_time = None
        player.on_play_time = callables[3]
        del seen[:]
        player.play()
        assert player.wait_until_end(DEADLINE)
        player.close()
    assert swaps > 0
    assert seen and set(seen) == {3}
