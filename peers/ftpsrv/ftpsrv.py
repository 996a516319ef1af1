#!/usr/bin/python3
"""The upgrade server's FTP side, for tests of the board's FTP client.

pyftpdlib (Debian python3-pyftpdlib 1.5.7) with this system's three
additions to RFC 959: the user name carries the board's MAC ("user
001fc20a0b0c", a name with a blank), the reply that opens a RETR transfer
names the file's size ("150 <size> bytes"; --stock keeps pyftpdlib's own
125/150 texts) and QUIT takes an optional argument, the outcome the board
reports ("TRUE"/"FALSE").  In passive mode the board sends its MAC on the
data connection before it reads: the data handler reads those 12 bytes
before it closes (unread bytes would make Linux reset the connection and
cut the image).

--masquerade ADDR makes the 227 reply name another host; --port-delay S
holds back the connect of an active transfer.  Every command (PASS
masked) and the MAC go to --log as JSON lines.

Written from RFC 959 and the board's dialogue table; nothing here comes
from the board's code.
"""
import argparse
import json
import os
import select
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

MAC_LEN = 12


class Log:
    def __init__(self, path):
        self.f = open(path, "a")
        self.t0 = time.monotonic()

    def __call__(self, **rec):
        rec["t"] = round(time.monotonic() - self.t0, 4)
        self.f.write(json.dumps(rec) + "\n")
        self.f.flush()


LOG = None


class MacReadingDTP(DTPHandler):
    def close(self):
        if not self._closed and getattr(self.cmd_channel, "passive_mode", False):
            got = b""
            end = time.monotonic() + 1.0
            while len(got) < MAC_LEN and time.monotonic() < end:
                if not select.select([self.socket], [], [], max(0.0, end - time.monotonic()))[0]:
                    break
                try:
                    chunk = self.socket.recv(MAC_LEN - len(got))
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    break
                if not chunk:
                    break
                got += chunk
            LOG(cmd="MAC", arg=got.decode(errors="replace"))
        super().close()


class UpgradeHandler(FTPHandler):
    dtp_handler = MacReadingDTP
    proto_cmds = dict(FTPHandler.proto_cmds)
    proto_cmds["QUIT"] = dict(proto_cmds["QUIT"], arg=None)  # "QUIT TRUE", "QUIT FALSE" or plain
    auth_failed_timeout = 0.2
    stock = False
    port_delay = 0.0
    passive_mode = False
    retr_size = None

    def pre_process_command(self, line, cmd, arg):
        LOG(cmd=cmd, arg="********" if cmd == "PASS" else arg)
        return super().pre_process_command(line, cmd, arg)

    def respond(self, resp, logfun=None):
        if not self.stock and self.retr_size is not None and resp[:4] in ("125 ", "150 "):
            resp = "150 %d bytes" % self.retr_size
            self.retr_size = None
        if logfun is None:
            return super().respond(resp)
        return super().respond(resp, logfun)

    def ftp_RETR(self, file):
        try:
            self.retr_size = os.path.getsize(file)
        except OSError:
            self.retr_size = None
        return super().ftp_RETR(file)

    def ftp_PASV(self, line):
        self.passive_mode = True
        return super().ftp_PASV(line)

    def ftp_PORT(self, line):
        self.passive_mode = False
        if self.port_delay > 0:
            self.ioloop.call_later(self.port_delay, FTPHandler.ftp_PORT, self, line)
            return None
        return super().ftp_PORT(line)



def main():
    global LOG
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--address", required=True)
    ap.add_argument("--port", type=int, default=21)
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--mac", default="001fc20a0b0c")
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--stock", action="store_true")
    ap.add_argument("--masquerade")
    ap.add_argument("--port-delay", type=float, default=0.0)
    args = ap.parse_args()
    LOG = Log(args.log)
    with open(args.password_file) as f:
        password = f.read().rstrip("\r\n")
    auth = DummyAuthorizer()
    auth.add_user("user " + args.mac, password, args.root, perm="elr")
    UpgradeHandler.authorizer = auth
    UpgradeHandler.stock = args.stock
    UpgradeHandler.port_delay = args.port_delay
    if args.masquerade:
        UpgradeHandler.masquerade_address = args.masquerade
    server = FTPServer((args.address, args.port), UpgradeHandler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
