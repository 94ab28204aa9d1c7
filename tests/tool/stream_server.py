#!/usr/bin/env python3
"""stream_server.py MODE [FILE] - a loopback HTTP server for velqo-play's tests.

Listens on 127.0.0.1 at a free port, prints the port on a line of its own,
and serves every connection on a thread of its own until it is killed:
  silent      accepts the connection and never answers, as a server that
              hangs does;
  live FILE   answers every request with FILE as audio/mpeg and no length,
              as internet radio does, so the stream's duration is unknown;
  stall FILE  answers as live does, but with only the first 64 KiB of FILE,
              then holds the connection open and sends nothing more, as a
              stream whose source has stalled; a player that connects again
              gets the answer's header and nothing after it, the source
              being stalled still.
"""
import socket
import sys
import threading


def serve_silently(connection):
    connection.recv(65536)
    threading.Event().wait()  # holds the connection open, unanswered


def serve_live(connection, body, stall=False):
    connection.recv(65536)
    try:
        connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n" + body)
    except OSError:
        pass  # the player went away first
    if stall:
        threading.Event().wait()  # holds the connection open, silent
    connection.close()


def main():
    mode = sys.argv[1]
    body = open(sys.argv[2], "rb").read() if mode in ("live", "stall") else b""
    if mode == "stall":
        body = body[: 64 * 1024]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        connection, _ = listener.accept()
        if mode == "silent":
            target, arguments = serve_silently, (connection,)
        else:
            target, arguments = serve_live, (connection, body, mode == "stall")
            if mode == "stall":
                body = b""  # what the source gave before it stalled went to the first connection
        threading.Thread(target=target, args=arguments, daemon=True).start()


if __name__ == "__main__":
    main()
