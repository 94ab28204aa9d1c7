"""The binding's declarations against the C interface of this checkout:
api/velqo_player.h (functions, argument types, callback types, constants)
and api/velqo_player.exports, the list of exports (with the argument bytes of
the decorated names of the 32-bit Windows DLL)."""

import ctypes
import pathlib
import re

import pytest

import velqo_player
from velqo_player import FailureReason, PlayerState, _native

API = pathlib.Path(__file__).resolve().parents[3] / "api"
HEADER = API / "velqo_player.h"
EXPORT_LIST = API / "velqo_player.exports"

pytestmark = pytest.mark.skipif(not HEADER.is_file(), reason="not in a checkout of the library")

C_TYPES = {
    "PlayerHandle": ctypes.c_void_p,
    "PlayerHandle*": ctypes.POINTER(ctypes.c_void_p),
    "const char*": ctypes.c_char_p,
    "char*": ctypes.c_char_p,
    "int": ctypes.c_int,
    "int*": ctypes.POINTER(ctypes.c_int),
    "void*": ctypes.c_void_p,
    "PlayerStateCallback": _native.StateCallbackType,
    "PlayerTimeCallback": _native.TimeCallbackType,
    "PlayerEosCallback": _native.EosCallbackType,
    "PlayerMetadataCallback": _native.MetadataCallbackType,
    "PlayerBufferingCallback": _native.BufferingCallbackType,
    "PlayerNextSourceCallback": _native.NextSourceCallbackType,
}


def parameter_types(parameters):
    # "const char* url" -> "const char*": the type is all but the name.
    types = []
    for parameter in parameters.split(","):
        words = re.sub(r"\s*\*\s*", "* ", parameter.strip()).split()
        types.append(" ".join(words[:-1]).replace(" *", "*"))
    return [C_TYPES[name] for name in types]


def header_text():
    return re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)


def test_functions_match_the_header():
    found = re.findall(
        r"PLAYER_API\s+(int|const char\s*\*)\s*PLAYER_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", header_text()
    )
    declared = {name: parameter_types(parameters) for _, name, parameters in found}
    assert {name: list(types) for name, types in _native.FUNCTIONS.items()} == declared
    results = {name: C_TYPES[re.sub(r"\s*\*", "*", result)] for result, name, _ in found}
    assert {name: _native.RESULT_TYPES.get(name, ctypes.c_int) for name in _native.FUNCTIONS} == results


def test_callback_types_match_the_header():
    typedefs = re.findall(r"typedef\s+(\w+)\s*\(\s*PLAYER_CALL\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", header_text())
    assert sorted(name for _, name, _ in typedefs) == [
        "PlayerBufferingCallback",
        "PlayerEosCallback",
        "PlayerMetadataCallback",
        "PlayerNextSourceCallback",
        "PlayerStateCallback",
        "PlayerTimeCallback",
    ]
    for result, name, parameters in typedefs:
        callback_type = C_TYPES[name]
        assert result == "void" and callback_type._restype_ is None, name
        assert list(callback_type._argtypes_) == parameter_types(parameters), name


def test_constants_match_the_header():
    defines = {name: int(value) for name, value in re.findall(r"#define\s+(PLAYER_\w+)\s+\(?(-?\d+)\)?", header_text())}
    for name in ("PLAYER_OK", "PLAYER_ERR_STATE", "PLAYER_ERR_HANDLE", "PLAYER_ERR_MEDIA"):
        assert getattr(velqo_player, name) == defines[name], name
    states = {name[len("PLAYER_STATE_") :]: value for name, value in defines.items() if name.startswith("PLAYER_STATE_")}
    assert {state.name: state.value for state in PlayerState} == states
    reasons = {name[len("PLAYER_REASON_") :]: value for name, value in defines.items() if name.startswith("PLAYER_REASON_")}
    assert {reason.name: reason.value for reason in FailureReason} == reasons


@pytest.mark.parametrize(
    "shown, expected",
    [
        (str(PlayerState.STOPPED), "STOPPED"),
        ("%s" % PlayerState.PLAYING, "PLAYING"),
        ("{}".format(PlayerState.CLOSED), "CLOSED"),
        ("{:>8}".format(PlayerState.PAUSED), "  PAUSED"),
        (repr(PlayerState.OPENED), "<PlayerState.OPENED: 1>"),
        ("{:d}".format(PlayerState.STOPPED), "4"),
        ("%d" % PlayerState.STOPPED, "4"),
    ],
)
def test_states_print_as_their_names_and_compute_as_their_values(shown, expected):
    assert shown == expected
    assert PlayerState.STOPPED == 4 and PlayerState(2) is PlayerState.PLAYING


def test_decorated_names_are_the_windows_dll_exports():
    # "ORDINAL NAME ARGUMENT_BYTES SINCE" lines
    exports = [line.split() for line in EXPORT_LIST.read_text().splitlines() if line.strip() and line[0] != "#"]
    assert sorted(_native.FUNCTIONS) == sorted(name for _, name, _, _ in exports)
    assert {name: _native.decorated_name(name) for name in _native.FUNCTIONS} == {
        name: "_%s@%s" % (name, size) for _, name, size, _ in exports
    }
