"""Python binding of VelqoPlayerLib, the audio player library.

    from velqo_player import Player

    with Player() as player:
        player.volume = 128
        player.open("song.flac")
        player.play()
        player.wait_until_end()

The library is loaded on first use: the file named by the environment
variable ``VELQO_PLAYER_LIBRARY``, else ``libvelqoplayer.so.1`` (Linux) or
``velqoplayer.dll`` (Windows) from the system's search.
"""

from ._native import NO_TIMESTAMP, PLAYER_ERR_HANDLE, PLAYER_ERR_MEDIA, PLAYER_ERR_STATE, PLAYER_OK
from ._player import (
    BufferingCallback,
    DeviceError,
    EndCallback,
    FailureReason,
    HandleError,
    MediaError,
    MetadataCallback,
    NetworkError,
    NextSourceCallback,
    NotFoundError,
    NotMediaError,
    Player,
    PlayerError,
    PlayerState,
    Source,
    SourceFileError,
    StateCallback,
    StateError,
    TimeCallback,
    TlsError,
    error_text,
)

__version__ = "1.1.0"

# Shown (and pickled) under the package's name rather than the private module's.
for _public in (
    HandleError,
    MediaError,
    Player,
    PlayerError,
    PlayerState,
    SourceFileError,
    StateError,
    FailureReason,
    NotFoundError,
    NotMediaError,
    NetworkError,
    TlsError,
    DeviceError,
    error_text,
):
    _public.__module__ = __name__
del _public

__all__ = [
    "Player",
    "PlayerState",
    "PlayerError",
    "StateError",
    "HandleError",
    "MediaError",
    "SourceFileError",
    "NotFoundError",
    "NotMediaError",
    "NetworkError",
    "TlsError",
    "DeviceError",
    "FailureReason",
    "error_text",
    "StateCallback",
    "TimeCallback",
    "EndCallback",
    "MetadataCallback",
    "BufferingCallback",
    "NextSourceCallback",
    "Source",
    "PLAYER_OK",
    "PLAYER_ERR_STATE",
    "PLAYER_ERR_HANDLE",
    "PLAYER_ERR_MEDIA",
    "NO_TIMESTAMP",
]
