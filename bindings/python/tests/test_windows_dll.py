"""The Windows side of the package that can be checked anywhere: the
architecture read from a DLL's PE header, the refusal of a DLL of the other
architecture, and the Windows wheels, which carry the DLL and are tagged for
its architecture. The DLLs here are PE headers made by the test."""

import csv
import io
import pathlib
import sys
import zipfile

import pytest

from velqo_player import _native

ROOT = pathlib.Path(__file__).resolve().parents[1]
MACHINES = {32: 0x014C, 64: 0x8664}


def pe_file(path, machine, signature=b"PE\0\0"):
    """A file that starts as a PE image does: the MZ header pointing at the PE
    signature, then the machine field."""
    header = bytearray(0x200)
    header[0:2] = b"MZ"
    header[0x3C:0x40] = (0x80).to_bytes(4, "little")
    header[0x80:0x84] = signature
    header[0x84:0x86] = machine.to_bytes(2, "little")
    path.write_bytes(bytes(header))
    return path


@pytest.mark.parametrize(
    "machine, signature, bits",
    [(0x014C, b"PE\0\0", 32), (0x8664, b"PE\0\0", 64), (0xAA64, b"PE\0\0", None), (0x8664, b"NE\0\0", None)],
    ids=["x86", "x64", "arm64", "no-pe-signature"],
)
def test_the_architecture_is_read_from_the_pe_header(tmp_path, machine, signature, bits):
    assert _native.windows_dll_bits(str(pe_file(tmp_path / "velqoplayer.dll", machine, signature))) == bits


def test_a_file_that_is_no_dll_has_no_architecture(tmp_path):
    (tmp_path / "text.dll").write_text("not a program")
    assert _native.windows_dll_bits(str(tmp_path / "text.dll")) is None
    assert _native.windows_dll_bits(str(tmp_path / "missing.dll")) is None


def test_a_dll_of_the_other_architecture_is_refused_before_it_is_loaded(tmp_path):
    own = 8 * _native.ctypes.sizeof(_native.ctypes.c_void_p)
    other = pe_file(tmp_path / "velqoplayer.dll", MACHINES[96 - own])
    with pytest.raises(OSError, match="is a %d-bit DLL, and this Python is %d-bit" % (96 - own, own)):
        _native._load_windows_dll(str(other))


@pytest.fixture()
def backend():
    sys.path.insert(0, str(ROOT / "build_backend"))
    try:
        import velqo_player_build

        yield velqo_player_build
    finally:
        sys.path.remove(str(ROOT / "build_backend"))


@pytest.mark.parametrize("bits, platform", [(32, "win32"), (64, "win_amd64")])
def test_a_windows_wheel_carries_its_dll_and_is_tagged_for_it(tmp_path, backend, bits, platform):
    dll = pe_file(tmp_path / "velqoplayer.dll", MACHINES[bits])
    name = backend.build_wheel(str(tmp_path), {"windows-dll": str(dll)})
    assert name == "velqo_player-%s-py3-none-%s.whl" % (backend._project()["version"], platform)
    with zipfile.ZipFile(str(tmp_path / name)) as wheel:
        assert wheel.read("velqo_player/velqoplayer.dll") == dll.read_bytes()
        info = [member for member in wheel.namelist() if member.endswith(".dist-info/WHEEL")][0]
        assert "Tag: py3-none-%s\n" % platform in wheel.read(info).decode()
        assert "Root-Is-Purelib: false\n" in wheel.read(info).decode()
        record = wheel.read(info.replace("WHEEL", "RECORD")).decode()
        recorded = {row[0]: row[1] for row in csv.reader(io.StringIO(record))}
        assert recorded["velqo_player/velqoplayer.dll"] == backend._record_hash(dll.read_bytes())


def test_a_wheel_is_not_made_with_a_file_that_is_no_dll(tmp_path, backend):
    (tmp_path / "README.md").write_text("text")
    with pytest.raises(ValueError, match="no x86 or x64 Windows DLL"):
        backend.build_wheel(str(tmp_path), {"windows-dll": str(tmp_path / "README.md")})
