"""The type hints (PEP 561: py.typed beside annotated modules), checked
with mypy in strict mode against a host that uses them right and one that
does not. Skipped without mypy (Debian: python3-mypy)."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

GOOD_HOST = """
from typing import Optional
from velqo_player import MediaError, Player, PlayerState, SourceFileError

def on_state(player: Player, state: PlayerState) -> None:
    print(state.name)

def on_play_time(player: Player, milliseconds: Optional[int]) -> None:
    pass

with Player(on_state=on_state, on_play_time=on_play_time) as player:
    player.on_end = lambda ended: None
    player.volume = 128
    total: Optional[int] = player.total_time
    state: PlayerState = player.state
    try:
        player.open("song.flac", timeout=2.5)
    except SourceFileError as missing:
        reason: Optional[str] = missing.reason
    except MediaError as refused:
        code: int = refused.code
    ended: bool = player.wait_until_end(1.0)
"""

# Each line a mistake the hints must catch.
MISTAKES = [
    "Player().volume = 'loud'",
    "Player().open(17)",
    "total: int = Player().total_time",
    "Player(on_state=lambda player: None)",
    "Player().on_play_time = lambda player, milliseconds, extra: None",
    "Player().seek('5000')",
]


def mypy(tmp_path, source):
    pytest.importorskip("mypy")
    host = tmp_path / "host.py"
    host.write_text(source)
    environment = {"MYPYPATH": str(ROOT)}
    # The package's own modules are checked as a user's checker sees them:
    # their types are used, their insides are not judged here.
    command = [sys.executable, "-m", "mypy", "--strict", "--follow-imports=silent", "--no-incremental",
               "--cache-dir", str(tmp_path / "cache"), str(host)]  # fmt: skip
    done = subprocess.run(command, cwd=str(tmp_path), env=environment, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def test_a_host_that_uses_them_right_type_checks(tmp_path):
    code, report = mypy(tmp_path, GOOD_HOST)
    assert code == 0, report


@pytest.mark.parametrize("mistake", MISTAKES)
def test_a_mistake_is_caught(tmp_path, mistake):
    code, report = mypy(tmp_path, "from typing import Optional\nfrom velqo_player import Player\n" + mistake + "\n")
    assert code == 1 and "host.py:3: error" in report, report
