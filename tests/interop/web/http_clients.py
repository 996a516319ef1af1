#!/usr/bin/python3
"""HTTP clients the board's web server must survive, written from RFC 1945,
RFC 7578 and the kernel's socket behaviour, not from the server.

    http_clients.py PORT CASE [IMAGE]

Each case talks to the server on 127.0.0.1:PORT, prints what it saw and
exits 0 when the server behaved as the case expects, 1 otherwise.
"""
import re
import socket
import struct
import sys
import time

HOST = "127.0.0.1"


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def connect(port, rcvbuf=None):
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(20)
    s.connect((HOST, port))
    return s


def read_all(s):
    """Everything up to the server's end, and how it ended."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            return data, "reset"
        if not chunk:
            return data, "eof"
        data += chunk


def unanswered(port, request):
    """The server closes without a byte of answer, in order (no reset)."""
    s = connect(port)
    s.sendall(request)
    data, end = read_all(s)
    s.close()
    if data:
        fail("answered %r" % data[:100])
    if end != "eof":
        fail("ended by " + end)
    print("closed unanswered")


def post(ctype, length, body, extra=b""):
    return (b"POST /form HTTP/1.0\r\nHost: %s\r\nContent-Type: %s\r\nContent-Length: %s\r\n%s\r\n"
            % (HOST.encode(), ctype, length, extra) + body)


def form_data(boundary, parts):
    out = b""
    for name, data, filename in parts:
        out += b"--" + boundary + b'\r\nContent-Disposition: form-data; name="' + name + b'"'
        if filename:
            out += b'; filename="' + filename + b'"\r\nContent-Type: application/octet-stream'
        out += b"\r\n\r\n" + data + b"\r\n"
    return out + b"--" + boundary + b"--\r\n"


def upload_request(image, boundary=b"----formdata7MA4YWxk"):
    body = form_data(boundary, [(b"file", image, b"QZ71Kweb.rom")])
    return post(b"multipart/form-data; boundary=" + boundary, str(len(body)).encode(), body)


def redirect_target(reply):
    m = re.search(rb'URL=([^"]*)"', reply)
    return m.group(1).decode() if m else None


def expect_redirect(s, page):
    data, end = read_all(s)
    if redirect_target(data) != page or end != "eof":
        fail("expected a redirect to %s, got %r (%s)" % (page, data[:200], end))


def slow_reader(port):
    """A 2-KiB receive buffer, a 700-byte request, reading 1 s later: every
    announced byte arrives, then the server's orderly end."""
    s = connect(port, rcvbuf=2048)
    head = b"GET /big.htm HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: "
    request = head + b"u" * (700 - len(head) - 4) + b"\r\n\r\n"
    assert len(request) == 700
    s.sendall(request)
    time.sleep(1)
    data, end = read_all(s)
    s.close()
    header, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"Content-length: (\d+)", header)
    if not m:
        fail("no header in %d bytes (%s)" % (len(data), end))
    if len(body) != int(m.group(1)) or end != "eof":
        fail("%d of %s announced bytes, then %s" % (len(body), m.group(1).decode(), end))
    print("all %d bytes" % len(body))


def reset_mid_upload(port, image):
    request = upload_request(image)
    s = connect(port)
    s.sendall(request[: len(request) // 2])
    time.sleep(0.5)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()  # a reset
    print("reset after %d bytes" % (len(request) // 2))


def second_upload(port, image):
    request = upload_request(image)
    first = connect(port)
    first.sendall(request[:3000])
    time.sleep(0.5)
    second = connect(port)
    second.sendall(upload_request(image, b"otherboundary42"))
    expect_redirect(second, "upfail.htm")
    second.close()
    first.sendall(request[3000:])
    expect_redirect(first, "upsuccess.htm")
    first.close()
    print("second refused, first installed")


def main():
    port = int(sys.argv[1])
    case = sys.argv[2]
    image = open(sys.argv[3], "rb").read() if len(sys.argv) > 3 else b""
    boundary71 = b"b" * 71
    cases = {
        "no_request_line": lambda: unanswered(port, b"\r\n\r\n"),
        "get_without_name": lambda: unanswered(port, b"GET \r\n\r\n"),
        "unknown_method": lambda: unanswered(port, b"PUT /index.htm HTTP/1.0\r\n\r\n"),
        "headers_past_nine_receives": lambda: unanswered(
            port, b"GET /index.htm HTTP/1.0\r\nX-Pad: " + b"p" * 2000 + b"\r\n\r\n"),
        "content_length_minus1": lambda: unanswered(
            port, post(b"application/x-www-form-urlencoded", b"-1", b"a=b")),
        "content_length_huge": lambda: unanswered(
            port, post(b"application/x-www-form-urlencoded", b"99999999", b"a=b")),
        "content_length_abc": lambda: unanswered(
            port, post(b"application/x-www-form-urlencoded", b"abc", b"a=b")),
        "multipart_no_boundary": lambda: unanswered(
            port, post(b"multipart/form-data", b"40", form_data(b"x", [(b"a", b"b", None)]))),
        "multipart_boundary_71": lambda: unanswered(
            port, post(b"multipart/form-data; boundary=" + boundary71, b"300",
                       form_data(boundary71, [(b"a", b"b", None)]))),
        "multipart_full_window": lambda: unanswered(
            port, post(b"multipart/form-data; boundary=zz", b"4000",
                       form_data(b"zz", [(b"a", b"v" * 3000, None)]))),
        "slow_reader": lambda: slow_reader(port),
        "reset_mid_upload": lambda: reset_mid_upload(port, image),
        "second_upload": lambda: second_upload(port, image),
    }
    if case not in cases:
        fail("no case " + case)
    cases[case]()


if __name__ == "__main__":
    main()
