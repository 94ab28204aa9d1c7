"""Player.on_metadata with a small ICY server on 127.0.0.1: a 20 s MP3 sent
as a live stream, a metadata block every 16000 bytes and a new title every
5 blocks. The station's name comes once, each title once, in order; a player
without the callback does not ask for the metadata."""

import socket
import subprocess
import threading
import time

import pytest

from velqo_player import Player

META_INTERVAL = 16000
BLOCKS_PER_TITLE = 5


def metadata_block(title):
    text = ("StreamTitle='%s';" % title).encode("utf-8")
    text += b"\0" * (-len(text) % 16)
    return bytes([len(text) // 16]) + text


class IcyServer:
    def __init__(self, body):
        self.body = body
        self.asked = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.url = "http://127.0.0.1:%d/live" % self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                piece = connection.recv(4096)
                if not piece:
                    return
                request += piece
            icy = b"icy-metadata: 1" in request.lower()
            self.asked.append(icy)
            headers = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Python radio\r\n"
            if icy:
                headers += "icy-metaint: %d\r\n" % META_INTERVAL
            try:
                connection.sendall((headers + "\r\n").encode())
                for block, start in enumerate(range(0, len(self.body), META_INTERVAL)):
                    connection.sendall(self.body[start : start + META_INTERVAL])
                    if icy:
                        connection.sendall(metadata_block("Python radio, part %d" % (block // BLOCKS_PER_TITLE + 1)))
                    time.sleep(META_INTERVAL / (8 * 16000.0))  # eight times the audio's pace
            except OSError:
                pass


@pytest.fixture(scope="module")
def radio_mp3(media_dir):
    path = media_dir / "radio-20s.mp3"
    subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=20"]
        + ["-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", str(path)],
        check=True,
    )
    return path.read_bytes()


def test_titles_arrive_once_each_in_order(radio_mp3):
    server = IcyServer(radio_mp3)
    seen = []
    with Player(on_metadata=lambda player, key, value: seen.append((key, value))) as player:
        player.open(server.url, timeout=5)
        player.play()
        assert player.wait_until_end(timeout=30)
    assert server.asked[0]
    # Blocks follow every 16000 bytes: 20 of them, 4 titles of 5 blocks.
    assert seen == [("icy-name", "Python radio")] + [("StreamTitle", "Python radio, part %d" % k) for k in (1, 2, 3, 4)]


def test_without_a_callback_nothing_is_asked(radio_mp3):
    server = IcyServer(radio_mp3)
    with Player() as player:
        player.open(server.url, timeout=5)
        player.close()
    assert server.asked and not any(server.asked)
