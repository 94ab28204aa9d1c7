"""Playing through the binding: the PCM that reaches the device, the
callbacks' threads and order, and closing or destroying a player from each
of the library's threads."""

import array
import pathlib
import sys
import threading

import pytest

from conftest import (
    DEADLINE,
    DEVICE_CHUNK_BYTES,
    FRAME_BYTES,
    MUTED_CHUNKS,
    device_output,
    make_noise_wav,
    raw_state,
    wait_until,
    wav_frames,
)
from velqo_player import PLAYER_ERR_HANDLE, PLAYER_OK, FailureReason, Player, PlayerState, StateError

MATCH_WINDOW_BYTES = 64 * FRAME_BYTES


def scaled(pcm, volume):
    """The source as SDL mixes it at this volume into silence: each sample
    times volume / 128, truncated toward zero."""
    if volume == 128:
        return pcm
    samples = array.array("h")
    samples.frombytes(pcm)
    if sys.byteorder != "little":
        samples.byteswap()
    samples = array.array("h", (int(sample * volume / 128) for sample in samples))
    if sys.byteorder != "little":
        samples.byteswap()
    return samples.tobytes()


def expect_played(output, expected, earliest, latest):
    """The output, from its first sound on, is ``expected`` from some frame
    between byte offsets ``earliest`` and ``latest`` to its very last sample,
    then silence. Returns that offset."""
    audible = len(output) - len(output.lstrip(b"\0"))
    assert audible < len(output), "the device got only silence"
    start = audible - audible % FRAME_BYTES
    window = output[start : start + MATCH_WINDOW_BYTES]
    offset = expected.find(window)
    while offset >= 0 and offset % FRAME_BYTES:
        offset = expected.find(window, offset + 1)
    assert offset >= 0, "the first sound at output byte %d is nowhere in the source" % start
    assert earliest <= offset <= latest, "played from source byte %d, expected %d..%d" % (offset, earliest, latest)
    played = output[start : start + len(expected) - offset]
    missing = (len(expected) - offset - len(played)) // FRAME_BYTES
    assert missing == 0, "the output ends %d frames before the source's last frame" % missing
    if played != expected[offset:]:
        mismatch = next(i for i, (a, b) in enumerate(zip(played, expected[offset:])) if a != b)
        pytest.fail(
            "the output differs from the source at source frame %d (%d frames compared)"
            % ((offset + mismatch) // FRAME_BYTES, len(played) // FRAME_BYTES)
        )
    after = output[start + len(played) :]
    assert after.count(0) == len(after), "sound after the source's last frame"
    return offset


@pytest.mark.parametrize(
    "volume, seek_ms, start_mute",
    [(128, None, None), (64, None, None), (128, 1000, None), (128, None, 0), (128, 1000, 0)],
    ids=["full-volume", "half-volume", "seek-before-play", "no-start-mute", "seek-with-no-start-mute"],
)
def test_plays_the_source_sample_for_sample(media_dir, volume, seek_ms, start_mute):
    source = make_noise_wav(media_dir / "exact.wav", 2)
    pcm = wav_frames(source)
    with Player() as player:
        assert player.heard_time is None
        player.volume = volume
        if start_mute is not None:
            player.set_start_mute(start_mute)
        player.open(source)
        assert player.total_time == 2000
        assert player.heard_time == 0
        if seek_ms is not None:
            player.seek(seek_ms)
        player.play()
        assert player.wait_until_end(DEADLINE)
        assert player.state == PlayerState.STOPPED
        assert player.heard_time == 0, "the end rewinds the heard time too"
        player.close()
    # The muted mixing steps swallow at most MUTED_CHUNKS + 1 device chunks
    # of the source, the last one partly; with no mute, nothing.
    skipped = 0 if seek_ms is None else seek_ms * 44100 // 1000 * FRAME_BYTES
    muted = (MUTED_CHUNKS + 1) * DEVICE_CHUNK_BYTES if start_mute is None else 0
    expect_played(device_output(), scaled(pcm, volume), skipped, skipped + muted)


def test_callbacks_arrive_on_their_threads_in_order(noise_wav, recorder):
    main = threading.get_ident()
    with Player(**recorder.callbacks()) as player:
        player.open(noise_wav)
        total = player.total_time
        player.play()
        assert player.wait_until_end(DEADLINE)
        player.close()

    assert all(event[2] is player for event in recorder.events), "a callback got something else than its Player"
    (device,) = recorder.threads("play_time")
    (reader,) = recorder.threads("read_time")
    (end_thread,) = recorder.threads("end")
    # The reader has ended before the end of stream's thread starts, so the
    # two may have the same ident; the device thread is still running then.
    assert len({main, device, reader}) == 3
    assert end_thread not in (main, device)

    states = [(event[1], event[3]) for event in recorder.of("state")]
    assert states == [
        (PlayerState.OPENED, main),
        (PlayerState.PLAYING, main),
        (PlayerState.STOPPED, device),
        (PlayerState.CLOSED, main),
    ]
    assert all(type(state) is PlayerState for state, _ in states)
    kinds = [event[0] for event in recorder.events]
    assert kinds.index("end") > kinds.index("state") + 2, "the end arrived before the STOPPED report"
    assert kinds[-1] == "state", "something arrived after CLOSED"

    for kind in ("play_time", "read_time"):
        times = recorder.values(kind)
        assert times == sorted(times) and None not in times, kind
        assert times[-1] > total - 100, "%s ends at %d of %d ms" % (kind, times[-1], total)


@pytest.mark.parametrize(
    "callback, action",
    [
        ("on_end", "close"),
        ("on_end", "destroy"),
        ("on_play_time", "close"),
        ("on_play_time", "destroy"),
        ("on_read_time", "destroy"),
    ],
)
def test_a_callback_may_close_or_destroy_its_player(noise_wav, recorder, callback, action):
    main = threading.get_ident()
    acted = threading.Event()
    where = []

    def act(player, *value):
        if not acted.is_set():
            acted.set()
            where.append(threading.get_ident())
            getattr(player, action)()

    player = Player(on_state=recorder.state)
    handle = player.handle
    setattr(player, callback, act)
    player.open(noise_wav)
    player.play()
    if callback == "on_end":
        assert player.wait_until_end(DEADLINE)
    # From the device or reader thread the teardown finishes after the
    # callback has returned, on a thread of the library.
    assert recorder.wait_for_state(PlayerState.CLOSED)
    (thread,) = where
    assert thread != main
    if action == "destroy":
        assert player.handle is None
        assert raw_state(handle)[0] == PLAYER_ERR_HANDLE
    else:
        assert player.state == PlayerState.CLOSED
        player.destroy()
    states = recorder.values("state")
    assert states[:2] == [PlayerState.OPENED, PlayerState.PLAYING] and states[-1] == PlayerState.CLOSED
    closing = recorder.of("state")[-1][3]
    if callback == "on_end":
        assert closing == thread, "CLOSED was not reported inside the end-of-stream callback"

    # The device is free again.
    with Player() as other:
        other.open(noise_wav)
        other.play()
        assert other.wait_until_end(DEADLINE)


def test_wait_until_end(noise_wav):
    with Player() as player:
        player.open(noise_wav)
        assert player.wait_until_end(0.05) is False, "an end before playing"
        player.play()
        assert player.wait_until_end(DEADLINE) is True
        assert player.wait_until_end(0) is True, "the end is forgotten"
        player.seek(500)
        player.play()  # a new run: the old end no longer counts
        assert player.wait_until_end(DEADLINE) is True

    # A player destroyed by another thread while one waits.
    player = Player()
    player.open(noise_wav)
    answers = []
    waiter = threading.Thread(target=lambda: answers.append(player.wait_until_end(DEADLINE)))
    waiter.start()
    assert wait_until(lambda: len(player._link.condition._waiters) == 1)
    player.destroy()
    waiter.join(DEADLINE)
    assert answers == [False]


@pytest.mark.parametrize("form", ["str", "path", "bytes"])
def test_opens_paths_given_as_str_pathlike_and_bytes(media_dir, form):
    # A name outside ASCII: the library gets it as UTF-8.
    source = make_noise_wav(media_dir / "t\u00f6ne \u2013 \u00e9t\u00e9.wav", 0.2)
    url = {"str": str(source), "path": source, "bytes": str(source).encode("utf-8")}[form]
    with Player() as player:
        player.open(url)
        assert player.total_time == 200
        assert raw_state(player.handle) == (PLAYER_OK, PlayerState.OPENED)


@pytest.mark.parametrize("form", ["str", "path"])
@pytest.mark.parametrize("name", ["Intro: Live.wav", "a?b#c%41.wav", "http:t\u00f6ne.wav", "file:x.wav"])
def test_plays_a_local_file_whatever_its_name_looks_like(media_dir, monkeypatch, name, form):
    # Relative names, as a user types them: FFmpeg would take each for a URL
    # or parse its ? and #.
    monkeypatch.chdir(media_dir)
    pcm = wav_frames(make_noise_wav(media_dir / name, 1.5))
    with Player() as player:
        player.volume = 128
        player.open({"str": name, "path": pathlib.Path(name)}[form])
        player.play()
        assert player.wait_until_end(DEADLINE)
        player.close()
    expect_played(device_output(), pcm, 0, (MUTED_CHUNKS + 1) * DEVICE_CHUNK_BYTES)


def test_a_queued_source_follows_without_a_gap(media_dir):
    first = make_noise_wav(media_dir / "gapless-first.wav", 1)
    second = make_noise_wav(media_dir / "gapless-second.wav", 1)
    reasons = []
    with Player(on_next_source=lambda player, reason: reasons.append((reason, player.total_time))) as player:
        player.volume = 128
        player.set_start_mute(0)
        player.open(first)
        player.queue_next(second)
        player.play()
        assert player.wait_until_end(DEADLINE)
        player.close()
        with pytest.raises(StateError):
            player.queue_next(second)
    assert reasons == [(FailureReason.NONE, 1000)]
    expect_played(device_output(), wav_frames(first) + wav_frames(second), 0, 0)


def test_a_queued_source_that_cannot_be_opened_is_reported(media_dir):
    first = make_noise_wav(media_dir / "gapless-alone.wav", 1)
    reasons = []
    with Player(on_next_source=lambda player, reason: reasons.append(reason)) as player:
        player.volume = 128
        player.set_start_mute(0)
        player.open(first)
        player.queue_next(media_dir / "no-such-file.wav")
        player.play()
        assert player.wait_until_end(DEADLINE)
        player.queue_next(None)
        player.close()
    assert reasons == [FailureReason.NO_SUCH_FILE]
    expect_played(device_output(), wav_frames(first), 0, 0)
