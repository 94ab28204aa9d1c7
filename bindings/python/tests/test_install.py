"""Installing the package with pip, offline, into a fresh virtual
environment: with and without build isolation, and editable."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

# Imports the installed package from elsewhere and makes a player with it.
CHECK = """
import sys, velqo_player
player = velqo_player.Player()
assert player.state == velqo_player.PlayerState.CLOSED
player.destroy()
print(velqo_player.__file__)
"""


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    where = tmp_path_factory.mktemp("venv")
    try:
        subprocess.run([sys.executable, "-m", "venv", str(where)], check=True, capture_output=True)
    except subprocess.CalledProcessError as error:
        pytest.skip("no venv with pip here (Debian: python3-venv): %s" % error.stderr.decode(errors="replace"))
    return where / ("Scripts" if os.name == "nt" else "bin") / "python"


def offline_environment():
    # Nothing from the caller's pip configuration: no index, no local wheels.
    environment = {name: value for name, value in os.environ.items() if not name.startswith("PIP_")}
    environment.update(PIP_NO_INDEX="1", PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1")
    environment.pop("PYTHONPATH", None)
    return environment


@pytest.mark.parametrize(
    "options, from_source_tree",
    [(["--no-build-isolation"], False), ([], False), (["--editable"], True)],
    ids=["no-build-isolation", "build-isolation", "editable"],
)
def test_pip_installs_it_offline(venv, tmp_path, options, from_source_tree):
    environment = offline_environment()
    install = [str(venv), "-m", "pip", "install", "--force-reinstall", "--no-deps"] + options + [str(ROOT)]
    done = subprocess.run(install, env=environment, cwd=str(tmp_path), capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    checked = subprocess.run(
        [str(venv), "-c", CHECK], env=environment, cwd=str(tmp_path), capture_output=True, text=True
    )
    assert checked.returncode == 0, checked.stderr
    location = pathlib.Path(checked.stdout.strip()).resolve()
    # The type hints ship with it (PEP 561).
    assert (location.parent / "py.typed").is_file()
    if from_source_tree:
        assert location == ROOT / "velqo_player" / "__init__.py"
    else:
        assert venv.parent.parent in location.parents
