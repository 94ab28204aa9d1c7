"""Why an open failed, as the binding raises it: one exception class per
family of reasons, each cause made real (files, a refused port, an HTTP
server on 127.0.0.1 that answers 404, a TLS server with a self-signed
certificate, a device another player holds), with the library's reason and
detail on the exception and on ``Player.last_error``."""

import http.server
import pickle
import shutil
import socket
import ssl
import subprocess
import threading

import pytest

from velqo_player import (
    DeviceError,
    FailureReason,
    MediaError,
    NetworkError,
    NotFoundError,
    NotMediaError,
    Player,
    SourceFileError,
    TlsError,
    error_text,
)


def refusing_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="module")
def http_server(media_dir):
    handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=str(media_dir), **k)  # noqa: E731
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield "http://127.0.0.1:%d" % server.server_address[1]
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    """A TLS server on 127.0.0.1 whose certificate signed itself: every
    handshake the library makes fails on its side."""
    if shutil.which("openssl") is None:
        pytest.skip("no openssl command")
    directory = tmp_path_factory.mktemp("tls")
    cert, key = directory / "self.pem", directory / "self.key"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1"]
        + ["-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
        check=True,
        capture_output=True,
    )
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(str(cert), str(key))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    stop = threading.Event()

    def serve():
        while not stop.is_set():
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            try:
                with context.wrap_socket(connection, server_side=True) as secured:
                    secured.recv(1)
            except (OSError, ssl.SSLError):
                pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    yield "https://127.0.0.1:%d" % listener.getsockname()[1]
    stop.set()
    listener.close()


# (source, exception, reason, detail); source gets the test's fixtures.
FAMILIES = {
    "missing path": (lambda f: f["files"]["missing"], SourceFileError, FailureReason.NO_SUCH_FILE, 0),
    "missing file: URL": (lambda f: "file:" + str(f["files"]["missing"]), NotFoundError, FailureReason.NO_SUCH_FILE, 0),
    "text file": (lambda f: f["files"]["text"], NotMediaError, FailureReason.NOT_MEDIA, 0),
    "unknown scheme": (lambda f: "nosuchscheme://x/y", NotMediaError, FailureReason.SCHEME_NOT_PLAYED, 0),
    "refused port": (
        lambda f: "http://127.0.0.1:%d/x.wav" % refusing_port(),
        NetworkError,
        FailureReason.CONNECTION_REFUSED,
        0,
    ),
    "404": (lambda f: f["http"]() + "/no-such.wav", NetworkError, FailureReason.HTTP_STATUS, 404),
    "self-signed certificate": (lambda f: f["tls"]() + "/x.wav", TlsError, FailureReason.CERTIFICATE_REFUSED, 0),
    "device held": (lambda f: f["hold"](), DeviceError, FailureReason.DEVICE_HELD, 0),
}


@pytest.fixture
def sources(request, media_dir, noise_wav):
    text = media_dir / "notes.txt"
    text.write_text("milk\nbread\n")
    holders = []

    def hold():
        holder = Player()
        holder.open(noise_wav)
        holders.append(holder)
        return noise_wav

    yield {
        "files": {"missing": media_dir / "no such file.wav", "text": text},
        "http": lambda: request.getfixturevalue("http_server"),
        "tls": lambda: request.getfixturevalue("tls_server"),
        "hold": hold,
    }
    for holder in holders:
        holder.destroy()


@pytest.mark.parametrize("case", FAMILIES, ids=list(FAMILIES))
def test_each_family_of_reasons_raises_its_class(sources, noise_wav, case):
    source, exception, reason, detail = FAMILIES[case]
    url = source(sources)
    with Player() as player:
        with pytest.raises(MediaError) as raised:
            player.open(url, timeout=2)
        error = raised.value
        assert type(error) is exception
        assert (error.failure, error.detail) == (reason, detail)
        assert player.last_error == (reason, detail)
        if not isinstance(error, SourceFileError):
            assert error_text(reason).rstrip(".") in str(error)
        copy = pickle.loads(pickle.dumps(error))
        assert (type(copy), copy.failure, copy.detail, str(copy)) == (exception, reason, detail, str(error))
        if case == "device held":
            return  # the holder still holds the device
        # Reopened, the same player tells no failure.
        player.open(noise_wav)
        assert player.last_error == (FailureReason.NONE, 0)


def test_every_reason_has_its_sentence():
    texts = {reason: error_text(reason) for reason in FailureReason}
    assert len(set(texts.values())) == len(FailureReason)
    assert error_text(9999) == "Unknown reason."

