#!/usr/bin/env python3
"""ulmido-terminal's command line as a user meets it: help, version, the end of the options, unknown
options, host names for --to, and the statuses of usage errors (2) and of failures of the run
(1), each said in one line. Real sockets on 127.0.0.1 at ports of the system's choosing.

    command_line_test.py ULMIDO_TERMINAL VERSION CASE
    command_line_test.py --list

CASE names one test of the class below (CommandLine.test_help_and_version); each is a CTest test of
its own, as --list names them. Exits 0 when it passed, 1 when it failed.
"""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

TERMINAL = ""
VERSION = ""
RUN_TIMEOUT_S = 30
ARRIVAL_S = 5.0

EVENT = ["event", "01", "130", "102"]
EVENT_BYTES = bytes.fromhex("0C 01 00 00 01 01 13 01 02 00 00 00 00 59")
# A terminal that gives up at once: one send, 50 ms for its acknowledgement.
QUICK = ["--listen", "127.0.0.1:0", "--timeout", "50", "--retries", "0"]


def run(*args, cwd=None):
    """ulmido-terminal with args in the C locale; (status, stdout text, stderr text)."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith("LC_") and key not in ("LANG", "LANGUAGE")}
    env["LC_ALL"] = "C.UTF-8"
    done = subprocess.run([TERMINAL, *args], capture_output=True, env=env, cwd=cwd,
                          timeout=RUN_TIMEOUT_S, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def raw_ipv4_capture(source, destination, payload):
    """A pcap file of one UDP datagram in a raw IPv4 frame, as Ulmido records them."""
    udp = struct.pack("!HHHH", source[1], destination[1], 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                         socket.inet_aton(source[0]), socket.inet_aton(destination[0]))
    words = struct.unpack("!10H", header)
    total = sum(words)
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    header = header[:10] + struct.pack("!H", ~total & 0xFFFF) + header[12:]
    frame = header + udp
    return (struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101)
            + struct.pack("<IIII", 1700000000, 0, len(frame), len(frame)) + frame)


class Peer:
    """A UDP socket on 127.0.0.1 at a port of the system's choosing: Ulmido's end."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(ARRIVAL_S)
        self.port = self.socket.getsockname()[1]

    def receive(self):
        return self.socket.recv(65536)

    def close(self):
        self.socket.close()


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def test_help_and_version(self):
        cases = [
            ("--help", ["--help"], "Usage:\n  ulmido-terminal [OPTIONS] ACTION"),
            ("-h", ["-h"], "Usage:\n  ulmido-terminal [OPTIONS] ACTION"),
            ("-h after an option", ["--type", "X", "-h"], "Usage:\n  ulmido-terminal [OPTIONS]"),
            ("decode --help", ["decode", "--help"], "Usage:\n  ulmido-terminal decode"),
            ("decode -h", ["decode", "-h"], "Usage:\n  ulmido-terminal decode"),
            ("--version", ["--version"], None),
        ]
        for name, args, begins in cases:
            with self.subTest(name):
                status, out, err = run(*args)
                self.assertEqual((status, err), (0, ""))
                if begins is None:
                    self.assertEqual(out, "ulmido-terminal %s\n" % VERSION)
                else:
                    self.assertTrue(out.startswith(begins), out)

    def test_usage_errors_are_status_2(self):
        cases = [
            ("unknown long option", ["--bogus", *EVENT], "unknown option: --bogus"),
            ("unknown option with a value", ["--bogus", "1", *EVENT], "unknown option: --bogus"),
            ("unknown short option", ["-x", *EVENT], "unknown option: -x"),
            ("unknown decode option", ["decode", "--bogus", "x.pcap"], "unknown option: --bogus"),
            ("option without its value", ["--timeout"], "--timeout needs a value"),
            ("decode option without its value", ["decode", "--ports"], "--ports needs a value"),
            ("target without a port", ["--to", "127.0.0.1", *EVENT],
             "--to is HOST:PORT, such as 127.0.0.1:8024 or localhost:8024"),
            ("unknown host", ["--to", "nosuchhost.invalid:9", *EVENT],
             "unknown host nosuchhost.invalid: "),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                status, out, err = run(*args)
                self.assertEqual((status, out), (2, ""), err)
                self.assertTrue(err.startswith("ulmido-terminal: " + message), err)
                # One line, with the way to the help.
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.endswith(" (see ulmido-terminal --help)\n"), err)

    def test_failures_of_the_run_are_status_1_in_one_line(self):
        held = Peer()
        os.mkdir(os.path.join(self.scratch, "folder"))
        cases = [
            ("port held", ["--listen", "127.0.0.1:%d" % held.port, *EVENT],
             "cannot bind 127.0.0.1:%d: Address already in use" % held.port),
            ("script missing", ["--script", "missing.txt"],
             "cannot read missing.txt: No such file or directory"),
            ("script a folder", ["--script", "folder"], "cannot read folder: Is a directory"),
        ]
        try:
            for name, args, message in cases:
                with self.subTest(name):
                    status, out, err = run(*args, cwd=self.scratch)
                    self.assertEqual((status, out, err),
                                     (1, "", "ulmido-terminal: %s\n" % message))
        finally:
            held.close()

    def test_host_name_for_the_target(self):
        peer = Peer()
        try:
            status, out, err = run(*QUICK, "--to", "localhost:%d" % peer.port, *EVENT)
            self.assertEqual(peer.receive(), EVENT_BYTES)
            self.assertIn(", sending to 127.0.0.1:%d\n" % peer.port, out)
            self.assertEqual((status, err), (1, ""))  # nothing answered
        finally:
            peer.close()

    def test_double_dash_ends_the_options(self):
        # Before an action: what follows is the action.
        peer = Peer()
        try:
            status, out, err = run(*QUICK, "--to", "127.0.0.1:%d" % peer.port, "--", *EVENT)
            self.assertEqual(peer.receive(), EVENT_BYTES)
            self.assertEqual((status, err), (1, ""))
        finally:
            peer.close()
        # Before decode's files: a file named like an option is decoded, not taken as one.
        with open(os.path.join(self.scratch, "-h"), "wb") as capture:
            capture.write(raw_ipv4_capture(("192.0.2.2", 9000), ("192.0.2.1", 8024), EVENT_BYTES))
        status, out, err = run("decode", "--", "-h", cwd=self.scratch)
        self.assertNotIn("Usage:", out)
        self.assertIn("0C 01 00 00 01 01 13 01 02 00 00 00 00 59", out)
        self.assertIn("Obiekt: 1   Podsystem: 01   Zdarzenie: 130   Sektor: 102", out)

    def test_failed_datagrams_are_counted_as_failures(self):
        peer = Peer()
        try:
            status, out, err = run(*QUICK, "--to", "127.0.0.1:%d" % peer.port, *EVENT)
            self.assertEqual((status, err), (1, ""))
            self.assertEqual(out.splitlines()[-1],
                             "FAILED: 1 datagram(s) did not end as expected (see the FAIL lines)")
        finally:
            peer.close()


def main():
    global TERMINAL, VERSION
    if sys.argv[1:] == ["--list"]:
        for name in unittest.defaultTestLoader.getTestCaseNames(CommandLine):
            print("CommandLine.%s" % name)
        return 0
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    TERMINAL, VERSION, case = sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromName(case, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
