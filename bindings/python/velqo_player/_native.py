"""Loading libvelqoplayer and declaring its functions for ctypes.

The library is found once, on first use, so that importing the package
never fails for want of it:

* ``VELQO_PLAYER_LIBRARY``, when set, names the file to load;
* on Windows, the ``velqoplayer.dll`` that a Windows wheel puts into this
  package's folder;
* otherwise the platform's own search for the soname (``libvelqoplayer.so.1``
  on Linux, ``velqoplayer.dll`` on Windows), then ``ctypes.util.find_library``.

On Windows a DLL is loaded by its full path, with its folder added to the DLL
search (``os.add_dll_directory``: Python 3.8 and later no longer search beside
it), and only when its architecture is the interpreter's: a 32-bit Python
refuses the 64-bit DLL that comes first on the PATH, and the other way round.

On Windows the exports and the callbacks use the standard-call convention, so
the library is a ``ctypes.WinDLL`` and the callback types are
``ctypes.WINFUNCTYPE``; elsewhere ``ctypes.CDLL`` and ``ctypes.CFUNCTYPE``.
The 32-bit DLL exports only decorated names (``_PlayerOpen@8``, the argument
bytes after the ``@``), which are looked up under that name; a DLL exporting
plain names is accepted too.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

__all__ = [
    "LIBRARY_ENVIRONMENT_VARIABLE",
    "PLAYER_OK",
    "PLAYER_ERR_STATE",
    "PLAYER_ERR_HANDLE",
    "PLAYER_ERR_MEDIA",
    "NO_TIMESTAMP",
    "StateCallbackType",
    "TimeCallbackType",
    "EosCallbackType",
    "MetadataCallbackType",
    "BufferingCallbackType",
    "FUNCTIONS",
    "RESULT_TYPES",
    "decorated_name",
    "library",
    "windows_dll_bits",
]

LIBRARY_ENVIRONMENT_VARIABLE = "VELQO_PLAYER_LIBRARY"

PLAYER_OK = 0
PLAYER_ERR_STATE = -1
PLAYER_ERR_HANDLE = -6
PLAYER_ERR_MEDIA = -13

# A time callback's value for a packet without a timestamp.
NO_TIMESTAMP = -2147483648

_WINDOWS = sys.platform == "win32"
_POINTER_BITS = 8 * ctypes.sizeof(ctypes.c_void_p)
_WINDOWS_32 = _WINDOWS and _POINTER_BITS == 32
# The PE header's machine field, by pointer size.
_PE_MACHINE_BITS = {0x014C: 32, 0x8664: 64}

if sys.platform == "win32":  # spelt out, so that type checkers follow it too
    _LibraryType = ctypes.WinDLL
    _FunctionType = ctypes.WINFUNCTYPE
    _SONAME = "velqoplayer.dll"
else:
    _LibraryType = ctypes.CDLL
    _FunctionType = ctypes.CFUNCTYPE
    _SONAME = "libvelqoplayer.so.1"

_Handle = ctypes.c_void_p
_IntOut = ctypes.POINTER(ctypes.c_int)

# void (PlayerHandle handle, int state, void* userData)
StateCallbackType = _FunctionType(None, _Handle, ctypes.c_int, ctypes.c_void_p)
# void (PlayerHandle handle, int milliseconds, void* userData)
TimeCallbackType = _FunctionType(None, _Handle, ctypes.c_int, ctypes.c_void_p)
# void (PlayerHandle handle, void* userData)
EosCallbackType = _FunctionType(None, _Handle, ctypes.c_void_p)
# void (PlayerHandle handle, const char* key, const char* value, void* userData)
MetadataCallbackType = _FunctionType(None, _Handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)
# void (PlayerHandle handle, int waiting, void* userData)
BufferingCallbackType = _FunctionType(None, _Handle, ctypes.c_int, ctypes.c_void_p)
# void (PlayerHandle handle, int result, int reason, void* userData)
NextSourceCallbackType = _FunctionType(None, _Handle, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)

# Every export with its argument types; each returns an int result code,
# except those of RESULT_TYPES.
FUNCTIONS = {
    "PlayerCreateHandle": (ctypes.POINTER(_Handle),),
    "PlayerDestroyHandle": (_Handle,),
    "PlayerOpen": (_Handle, ctypes.c_char_p),
    "PlayerOpenWithTimeout": (_Handle, ctypes.c_char_p, ctypes.c_int),
    "PlayerClose": (_Handle,),
    "PlayerPlay": (_Handle,),
    "PlayerStop": (_Handle,),
    "PlayerPause": (_Handle,),
    "PlayerSeek": (_Handle, ctypes.c_int),
    "PlayerSetVolume": (_Handle, ctypes.c_int),
    "PlayerGetVolume": (_Handle, _IntOut),
    "PlayerGetPlayTime": (_Handle, _IntOut),
    "PlayerGetTotalTime": (_Handle, _IntOut),
    "PlayerGetState": (_Handle, _IntOut),
    "PlayerSetPreloadBufferSize": (_Handle, ctypes.c_int),
    "PlayerSetTimeBuffering": (_Handle, ctypes.c_int),
    "PlayerSetPlayTimeCallback": (_Handle, TimeCallbackType, ctypes.c_void_p),
    "PlayerSetReadTimeCallback": (_Handle, TimeCallbackType, ctypes.c_void_p),
    "PlayerSetEosCallback": (_Handle, EosCallbackType, ctypes.c_void_p),
    "PlayerSetStateCallback": (_Handle, StateCallbackType, ctypes.c_void_p),
    # 1.1.0
    "PlayerSetStartMute": (_Handle, ctypes.c_int),
    "PlayerGetHeardTime": (_Handle, _IntOut),
    "PlayerGetLastError": (_Handle, _IntOut, _IntOut),
    "PlayerErrorText": (ctypes.c_int,),
    "PlayerGetTag": (_Handle, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int),
    "PlayerSetMetadataCallback": (_Handle, MetadataCallbackType, ctypes.c_void_p),
    "PlayerSetBufferingCallback": (_Handle, BufferingCallbackType, ctypes.c_void_p),
    "PlayerGetBufferedTime": (_Handle, _IntOut),
    "PlayerQueueNext": (_Handle, ctypes.c_char_p),
    "PlayerSetNextSourceCallback": (_Handle, NextSourceCallbackType, ctypes.c_void_p),
}

# The exports that answer something other than a result code.
RESULT_TYPES = {"PlayerErrorText": ctypes.c_char_p}


def decorated_name(name):
    """The name under which the 32-bit Windows DLL exports ``name``.

    A standard-call symbol is decorated with a leading underscore and the
    bytes of its arguments; every argument of these functions is four bytes
    wide there.
    """
    return "_%s@%d" % (name, 4 * len(FUNCTIONS[name]))


class Library:
    """The loaded library: one attribute per exported function."""

    def __init__(self, dll, path):
        self.dll = dll
        self.path = path
        for name, argtypes in FUNCTIONS.items():
            try:
                function = _resolve(dll, name)
            except AttributeError:
                raise OSError("%s is not libvelqoplayer: it has no %s" % (path, name)) from None
            function.argtypes = argtypes
            function.restype = RESULT_TYPES.get(name, ctypes.c_int)
            setattr(self, name, function)


def _resolve(dll, name):
    if _WINDOWS_32:
        try:
            return dll[decorated_name(name)]
        except AttributeError:
            pass  # a DLL linked to export plain names
    return dll[name]


def windows_dll_bits(path):
    """32 or 64, the architecture of a Windows DLL by its PE header; None for
    a file that is no x86 or x64 DLL."""
    try:
        with open(path, "rb") as file:
            header = file.read(4096)
    except OSError:
        return None
    if header[:2] != b"MZ" or len(header) < 0x40:
        return None
    offset = int.from_bytes(header[0x3C:0x40], "little")
    if header[offset : offset + 4] != b"PE\0\0":
        return None
    return _PE_MACHINE_BITS.get(int.from_bytes(header[offset + 4 : offset + 6], "little"))


# os.add_dll_directory's handle: the folder stays in the search while the
# process runs.
_dll_directory = None


def _load_windows_dll(path):
    """Loads a DLL by its full path once its architecture is the interpreter's."""
    global _dll_directory
    bits = windows_dll_bits(path)
    if bits != _POINTER_BITS:
        kind = "%d-bit" % bits if bits else "no x86 or x64"
        raise OSError("%s is a %s DLL, and this Python is %d-bit" % (path, kind, _POINTER_BITS))
    path = os.path.abspath(path)
    if hasattr(os, "add_dll_directory"):
        _dll_directory = os.add_dll_directory(os.path.dirname(path))
    return Library(_LibraryType(path), path)


def _load():
    path = os.environ.get(LIBRARY_ENVIRONMENT_VARIABLE)
    if path:
        return Library(_LibraryType(path), path)
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), "velqoplayer.dll")
    if _WINDOWS and os.path.isfile(bundled):
        return _load_windows_dll(bundled)
    try:
        return Library(_LibraryType(_SONAME), _SONAME)
    except OSError as first_error:
        # Python 3.8+ on Windows no longer searches PATH for a bare name;
        # find_library does, and elsewhere it asks the linker's cache.
        found = ctypes.util.find_library("velqoplayer")
        if found is None:
            raise OSError(
                "libvelqoplayer not found: install it, or set %s to the library file (%s)"
                % (LIBRARY_ENVIRONMENT_VARIABLE, first_error)
            ) from None
        if _WINDOWS:
            return _load_windows_dll(found)
        return Library(_LibraryType(found), found)


_library = None
_library_lock = threading.Lock()


def library():
    """The library, loaded on the first call; raises OSError when not found."""
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                _library = _load()
    return _library
