"""Player.tag on a file that FFmpeg's FLAC muxer tagged: a UTF-8 value, a
key in capitals, a tag the file lacks, and a closed player."""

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
