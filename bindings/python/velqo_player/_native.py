"""Loading libvelqoplayer and declaring its functions for ctypes.

The library is found once, on first use, so that importing the package
never fails for want of it:

* ``VELQO_PLAYER_LIBRARY``, when set, names the file to load;
* otherwise the platform's own search for the soname (``libvelqoplayer.so.1``
  on Linux, ``velqoplayer.dll`` on Windows), then ``ctypes.util.find_library``.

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
    "FUNCTIONS",
    "decorated_name",
    "library",
]

LIBRARY_ENVIRONMENT_VARIABLE = "VELQO_PLAYER_LIBRARY"

PLAYER_OK = 0
PLAYER_ERR_STATE = -1
PLAYER_ERR_HANDLE = -6
PLAYER_ERR_MEDIA = -13

# A time callback's value for a packet without a timestamp.
NO_TIMESTAMP = -2147483648

_WINDOWS = sys.platform == "win32"
_WINDOWS_32 = _WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4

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

# Every export with its argument types; each returns an int result code.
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
    # Since 1.1.0.
    "PlayerSetStartMute": (_Handle, ctypes.c_int),
    "PlayerGetHeardTime": (_Handle, _IntOut),
}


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
            function.restype = ctypes.c_int
            setattr(self, name, function)


def _resolve(dll, name):
    if _WINDOWS_32:
        try:
            return dll[decorated_name(name)]
        except AttributeError:
            pass  # a DLL linked to export plain names
    return dll[name]


def _load():
    path = os.environ.get(LIBRARY_ENVIRONMENT_VARIABLE)
    if path:
        return Library(_LibraryType(path), path)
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
