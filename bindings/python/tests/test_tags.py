"""Player.tag on a file that FFmpeg's FLAC muxer tagged: a UTF-8 value, a
key in capitals, a tag the file lacks, and a closed player; and
Player.buffered_time beside them, a getter of the open source too."""

import subprocess

from velqo_player import Player


def test_tags_of_a_file_ffmpeg_tagged(media_dir):
    path = media_dir / "tagged.flac"
    subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5"]
        + ["-metadata", "title=Ünïcödé 東京", "-metadata", "artist=Artists", str(path)],
        check=True,
    )
    with Player() as player:
        assert player.tag("title") is None  # closed
        player.open(path)
        assert (player.tag("title"), player.tag("ARTIST"), player.tag("album")) == ("Ünïcödé 東京", "Artists", None)


def test_buffered_time_is_none_when_closed_and_zero_before_play(noise_wav):
    with Player(on_buffering=lambda player, waiting: None) as player:
        assert player.buffered_time is None
        player.open(noise_wav)
        assert player.buffered_time == 0  # nothing is read before play()
