#!/usr/bin/env python3
"""ulmido-cli as a user runs it: real sockets on 127.0.0.1 with ephemeral ports, the bytes it sends
checked by a peer socket byte for byte, its lines and JSON objects read as a script reads them, and
listen answering ulmido-terminal, the terminal simulator.

    cli_test.py ULMIDO_CLI ULMIDO_TERMINAL VERSION CASE
    cli_test.py --list

CASE names one test of the classes below (Send.test_worked_example_of_the_command_frame); each is
a CTest test of its own, as --list names them. Exits 0 when it passed, 77 when it cannot run here
(said why), 1 when it failed.
"""

import datetime
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

CLI = ""
TERMINAL = ""
SKIP = 77

# Every run is bounded: a program that hangs fails its test instead of the whole suite.
RUN_TIMEOUT_S = 30
# How long a datagram that should arrive may take, and how long one that must not is waited for.
ARRIVAL_S = 5.0
SILENCE_S = 0.3

UTF8 = {"LC_ALL": "C.UTF-8"}

EVENT = "0C 01 05 12 34 03 13 01 02 00 00 00 00 59"
EVENT_ACK = "0C 10 05 12 34 03 13 01 02 00 00 00 00 59"
EVENT_LINE = "Obiekt: 1234   Podsystem: 03   Zdarzenie: 130   Sektor: 102"


def hex_bytes(text):
    return bytes.fromhex(text)


def hex_text(data):
    return " ".join("%02X" % b for b in data)


def environment(extra=None):
    env = dict(os.environ)
    for name in ("LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"):
        env.pop(name, None)
    env.update(UTF8)
    if extra:
        env.update(extra)
    return env


def run(*args, env=None, stdin=None):
    """ulmido-cli with args; (status, stdout bytes, stderr text)."""
    done = subprocess.run([CLI, *args], capture_output=True, env=environment(env),
                          timeout=RUN_TIMEOUT_S, input=stdin)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


class Peer:
    """A UDP socket on 127.0.0.1 at a port of the system's choosing: the terminal's end."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def close(self):
        self.socket.close()

    def send(self, port, data):
        self.socket.sendto(data, ("127.0.0.1", port))

    def receive(self, timeout=ARRIVAL_S):
        """(bytes, (address, port)), or None when nothing came in time."""
        ready, _, _ = select.select([self.socket], [], [], timeout)
        if not ready:
            return None
        return self.socket.recvfrom(65536)

    def nothing_within(self, seconds=SILENCE_S):
        return self.receive(seconds) is None


class Listener:
    """ulmido-cli listen in the background; its ports as it told them on standard error."""

    def __init__(self, *args, ports=1, env=None, preexec_fn=None, stdout=subprocess.PIPE):
        port_args = []
        if "--port" not in args:
            port_args = ["--port", "0"] * ports
        self.process = subprocess.Popen([CLI, "listen", *port_args, *args],
                                        stdout=stdout, stderr=subprocess.PIPE,
                                        env=environment(env), preexec_fn=preexec_fn)
        self.ports = []
        self.told = []
        expected = max(ports, list(args).count("--port"))
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while len(self.ports) < expected and time.monotonic() < deadline:
            line = self.process.stderr.readline().decode("utf-8", "replace")
            if not line:
                break
            self.told.append(line)
            found = re.fullmatch(r"ulmido-cli: listening on 0\.0\.0\.0:(\d+)\n", line)
            if found:
                self.ports.append(int(found.group(1)))

    @property
    def port(self):
        return self.ports[0]

    def finish(self, timeout=RUN_TIMEOUT_S):
        """(status, stdout text, stderr text) once it has ended."""
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            raise AssertionError("listen did not end within %d s" % timeout)
        return (self.process.returncode, (out or b"").decode("utf-8", "replace"),
                "".join(self.told) + err.decode("utf-8", "replace"))


def terminal(*args, script=None):
    """ulmido-terminal with args (and a scenario on standard input); (status, output)."""
    done = subprocess.run([TERMINAL, *args], capture_output=True, env=environment(),
                          timeout=RUN_TIMEOUT_S, input=script.encode() if script else None)
    return done.returncode, done.stdout.decode("utf-8", "replace") + done.stderr.decode()


def listen_lines(out):
    """The decoded lines of listen's output: what follows TIME FROM PORT."""
    lines = []
    for line in out.splitlines():
        found = re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.(\d{6}|\d{9}) "
                             r"127\.0\.0\.1:\d+ \d+ (.*)", line)
        if not found:
            raise AssertionError("not a line of listen: %r" % line)
        lines.append(found.group(2))
    return lines


def make_latin2_locale(folder):
    """A pl_PL locale in ISO-8859-2 made with localedef into folder; its environment, or None."""
    if not shutil.which("localedef") or not os.path.exists("/usr/share/i18n/locales/pl_PL"):
        return None
    made = subprocess.run(["localedef", "-i", "pl_PL", "-f", "ISO-8859-2",
                           os.path.join(folder, "pl_PL.ISO-8859-2")], capture_output=True)
    if not os.path.isdir(os.path.join(folder, "pl_PL.ISO-8859-2")):
        sys.stderr.write(made.stderr.decode())
        return None
    return {"LOCPATH": folder, "LC_ALL": "pl_PL.ISO-8859-2"}


class Send(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.to = "127.0.0.1:%d" % self.peer.port

    def tearDown(self):
        self.peer.close()

    def sent(self, *args, env=None):
        status, out, err = run(*args, env=env)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, b"")
        got = self.peer.receive()
        self.assertIsNotNone(got, "nothing arrived")
        return got[0]

    def assertNothingSent(self, status, message, *args, env=None):
        got_status, out, err = run(*args, env=env)
        self.assertEqual(got_status, status, err)
        self.assertIn(message, err)
        self.assertEqual(err.count("\n"), 1, "one line: %r" % err)
        self.assertTrue(err.startswith("ulmido-cli: "), err)
        self.assertEqual(out, b"")
        self.assertTrue(self.peer.nothing_within(), "something was sent")

    def test_data_line_bytes_as_the_window_sends_them(self):
        cases = [
            ("AT line", '"AT",0D,0A', "41 54 0D 0A"),
            ("bytes and text", '02,"ABC",03', "02 41 42 43 03"),
            ("without a quote: text", "41,42,43", "34 31 2C 34 32 2C 34 33"),
            ("Polish letters in Windows-1250", '"Wyślij"', "57 79 9C 6C 69 6A"),
            ("last two digits of a number", '"",41,1FF', "41 FF"),
            ("blanks around commas belong to the items", '"Hi" , 0D', "48 69 22 0D"),
            ("only the first 64 characters", "x" * 70, " ".join(["78"] * 64)),
            ("a character Windows-1250 lacks", "€→", "80 3F"),
        ]
        for name, line, expected in cases:
            with self.subTest(name):
                self.assertEqual(hex_text(self.sent("send", self.to, line)), expected)

    def test_sent_from_the_given_port(self):
        holder = Peer()
        port = holder.port
        holder.close()
        status, _, err = run("send", "--from", str(port), self.to, "x")
        self.assertEqual(status, 0, err)
        data, source = self.peer.receive()
        self.assertEqual((data, source[1]), (b"x", port))

    def test_host_name_and_short_address(self):
        for host in ("localhost", "127.1"):
            with self.subTest(host):
                data = self.sent("send", "%s:%d" % (host, self.peer.port), "x")
                self.assertEqual(data, b"x")

    def test_arguments_in_the_locales_encoding(self):
        with tempfile.TemporaryDirectory() as folder:
            latin2 = make_latin2_locale(folder)
            if latin2 is None:
                self.skipTest("localedef or the pl_PL sources are missing (scripts/deps.sh "
                              "installs locales)")
            # "Wyślij" as a Latin-2 terminal types it: ś is B6 there, 9C in Windows-1250.
            done = subprocess.run([CLI, "send", self.to, b'"Wy\xb6lij"'], capture_output=True,
                                  env=environment(latin2))
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertEqual(hex_text(self.peer.receive()[0]), "57 79 9C 6C 69 6A")

    def test_text_not_in_the_locales_encoding_is_refused(self):
        # UTF-8 "ś" where the locale is ASCII.
        self.assertNothingSent(2, "LINE is not text in the locale's encoding",
                               "send", self.to, "Wyślij", env={"LC_ALL": "C"})

    def test_worked_example_of_the_command_frame(self):
        data = self.sent("order", "--counter", "255", self.to, "7", "41")
        self.assertEqual(hex_text(data), "0C 02 FF 00 07 41 00 00 00 00 00 00 00 59")

    def test_command_frames_as_the_window_builds_them(self):
        cases = [
            ("the default counter is 0", [], "7", "41", "0C 02 00 00 07 41 00 00 00 00 00 00 00 59"),
            ("GPRS marker", ["--gprs"], "7", "41", "0C 02 00 00 07 41 00 00 00 00 00 00 00 58"),
            ("entry with its description", [], "1234", "05 Odczyt stanu wejść",
             "0C 02 00 12 34 05 00 00 00 00 00 00 00 59"),
            ("number in hexadecimal after $", [], "$10", "41",
             "0C 02 00 00 16 41 00 00 00 00 00 00 00 59"),
            ("number after a leading blank", [], " 42", "41",
             "0C 02 00 00 42 41 00 00 00 00 00 00 00 59"),
            ("code in lower case", [], "7", "4f", "0C 02 00 00 07 4F 00 00 00 00 00 00 00 59"),
            ("code and a tab", [], "9999", "05\tOdczyt", "0C 02 00 99 99 05 00 00 00 00 00 00 00 59"),
        ]
        for name, options, number, entry, expected in cases:
            with self.subTest(name):
                data = self.sent("order", *options, self.to, number, entry)
                self.assertEqual(hex_text(data), expected)

    def test_clock_commands_carry_the_date_and_time(self):
        for code in ("A0", "A1", "a0", "a1"):
            with self.subTest(code):
                # The frame's date and time are the local ones, of TZ.
                before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None,
                                                                               microsecond=0)
                data = self.sent("order", "--gprs", "--counter", "5", self.to, "1234",
                                 code + " Pomiary", env={"TZ": "UTC"})
                after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
                self.assertEqual(hex_text(data[:6]), "0C 02 05 12 34 " + code.upper())
                self.assertEqual(data[13], ord("X"))
                sent = datetime.datetime.strptime(data[6:13].hex(), "%Y%m%d%H%M%S")
                self.assertLessEqual(before, sent)
                self.assertLessEqual(sent, after)

    def test_where_the_window_sends_nothing_nothing_is_sent(self):
        cases = [
            ("number that is no integer", ["order", self.to, "Brak", "41"], "NUMBER"),
            ("number with a fraction", ["order", self.to, "4.2", "41"], "NUMBER"),
            ("number -1", ["order", self.to, "-1", "41"], "NUMBER"),
            ("empty number", ["order", self.to, "", "41"], "NUMBER"),
            ("number with a trailing blank", ["order", self.to, "7 ", "41"], "NUMBER"),
            ("code that reads as -1", ["order", self.to, "7", "0/"], "ENTRY"),
            ("empty entry", ["order", self.to, "7", ""], "ENTRY"),
            ("empty line", ["send", self.to, ""], "LINE gives no byte"),
            ("line of nothing but an empty text", ["send", self.to, '""'], "LINE gives no byte"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assertNothingSent(2, message, *args)

    def test_what_cannot_be_sent_as_written_is_refused(self):
        number_rule = "is outside the terminal numbers 0 to 9999"
        entry_rule = "does not begin with a command code of two hex digits"
        cases = [
            ("number above 9999", "12345", "41", 'NUMBER "12345" ' + number_rule),
            ("number 10000", "10000", "41", 'NUMBER "10000" ' + number_rule),
            ("negative number", "-5", "41", 'NUMBER "-5" ' + number_rule),
            ("number above 9999 in hexadecimal", "$2710", "41", 'NUMBER "$2710" ' + number_rule),
            ("code of one digit", "7", "5", 'ENTRY "5" ' + entry_rule),
            ("code of three digits", "7", "123", 'ENTRY "123" ' + entry_rule),
            ("code of one digit and text", "7", "5 Odczyt", 'ENTRY "5 Odczyt" ' + entry_rule),
            ("second character no digit", "7", "0x", 'ENTRY "0x" ' + entry_rule),
            ("code of letters beyond F", "7", "GG", 'ENTRY "GG" ' + entry_rule),
        ]
        for name, number, entry, message in cases:
            with self.subTest(name):
                self.assertNothingSent(2, "ulmido-cli: " + message, "order", self.to, number,
                                       entry)

    def test_ipv6_target_is_refused(self):
        for target in ("[::1]:%d" % self.peer.port, "::1", "[::1]",
                       "::ffff:127.0.0.1:%d" % self.peer.port):
            for args in (["send", target, "x"], ["order", target, "7", "41"]):
                with self.subTest(" ".join(args)):
                    self.assertNothingSent(2, "%s is an IPv6 address: terminals are reached "
                                           "over IPv4" % target, *args)

    def test_bad_usage_is_refused(self):
        cases = [
            ("unknown option", ["send", "--bogus", self.to, "x"], "unknown option --bogus"),
            ("unknown one-dash option", ["order", "-x", self.to, "7", "41"], "unknown option -x"),
            ("counter above 255", ["order", "--counter", "256", self.to, "7", "41"], "--counter"),
            ("counter not a number", ["order", "--counter", "x", self.to, "7", "41"],
             "--counter"),
            ("option without its value", ["send", self.to, "x", "--wait"], "--wait needs a value"),
            ("wait not a number", ["send", "--wait", "1s", self.to, "x"], "--wait"),
            ("from port above 65535", ["send", "--from", "65536", self.to, "x"], "--from"),
            ("a value to an option that takes none", ["order", "--gprs=1", self.to, "7", "41"],
             "--gprs takes no value"),
            ("too few arguments", ["order", self.to, "7"], "order takes"),
            ("too many arguments", ["send", self.to, "x", "y"], "send takes"),
            ("no port", ["send", "127.0.0.1", "x"], "not HOST:PORT"),
            ("port 0", ["send", "127.0.0.1:0", "x"], "not a port"),
            ("port above 65535", ["send", "127.0.0.1:65536", "x"], "not a port"),
            ("unknown subcommand", ["sned", self.to, "x"], "unknown subcommand sned"),
            ("no subcommand", [], "no subcommand"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assertNothingSent(2, message, *args)

    def test_unknown_host_is_refused(self):
        self.assertNothingSent(2, "unknown host nosuchhost.invalid: ",
                               "order", "nosuchhost.invalid:%d" % self.peer.port, "7", "41")

    def test_no_address_is_refused(self):
        self.assertNothingSent(2, "cannot send to 0.0.0.0", "send", "0.0.0.0:%d" % self.peer.port,
                               "x")

    def test_port_that_cannot_be_bound(self):
        held = Peer()
        try:
            self.assertNothingSent(1, "cannot bind port %d: Address already in use" % held.port,
                                   "order", "--from", str(held.port), self.to, "7", "41")
        finally:
            held.close()

    def test_send_that_the_system_refuses(self):
        # The loopback network's broadcast address: the system refuses it without SO_BROADCAST.
        status, out, err = run("send", "127.255.255.255:%d" % self.peer.port, "x")
        self.assertEqual(status, 1)
        self.assertEqual(err, "ulmido-cli: cannot send to 127.255.255.255:%d: Permission denied\n"
                         % self.peer.port)
        self.assertTrue(self.peer.nothing_within())


class Wait(unittest.TestCase):
    """send and order with --wait: what comes back, handled as the window would."""

    def setUp(self):
        self.peer = Peer()
        self.to = "127.0.0.1:%d" % self.peer.port

    def tearDown(self):
        self.peer.close()

    def test_reports_are_shown_and_answered_at_the_target(self):
        process = subprocess.Popen([CLI, "send", "--wait", "1500", self.to, "x"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment())
        data, source = self.peer.receive()
        self.assertEqual(data, b"x")
        # The terminal reports from the port it was sent to; a GPRS terminal while Ethernet is
        # selected.
        gprs_event = hex_bytes(EVENT[:-2] + "58")
        self.peer.send(source[1], gprs_event)
        answer, answered_from = self.peer.receive()
        self.assertEqual(hex_text(answer), EVENT_ACK[:-2] + "58")
        self.assertEqual(answered_from, source)
        out, err = process.communicate(timeout=RUN_TIMEOUT_S)
        self.assertEqual(process.returncode, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(len(lines), 2, out)
        self.assertEqual(listen_lines(lines[0]), [EVENT_LINE])
        self.assertEqual(lines[1], "  " + EVENT[:-2] + "58 ")
        self.assertEqual(err.decode(), "ulmido-cli: 127.0.0.1:%d on port %d: vGPRS w Ethernet\n"
                         % (self.peer.port, source[1]))

    def test_order_shows_the_terminals_acknowledgement(self):
        sim = subprocess.Popen([TERMINAL, "--listen", "127.0.0.1:%d" % self.peer.port, "listen",
                                "5"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=environment())
        try:
            # The simulator takes the peer's port: let it go first.
            self.peer.close()
            time.sleep(0.3)
            status, out, err = run("order", "--json", "--wait", "1000", self.to, "7",
                                   "05 Odczyt stanu wejść")
        finally:
            sim.kill()
            sim.wait()
        self.assertEqual(status, 0, err)
        objects = [json.loads(line) for line in out.decode().splitlines()]
        self.assertEqual(len(objects), 1, out)
        self.assertEqual(objects[0]["line"], "Potwierdzenie rozkazu - Obiekt: 7   Rozkaz: 05")
        self.assertEqual(objects[0]["kind"], "command_acknowledgement")
        self.assertIsNone(objects[0]["answer"])
        self.peer = Peer()

    def test_icmp_error_for_what_was_sent_is_told_at_once(self):
        # Nobody holds the port: the system answers the datagram with ICMP port unreachable.
        self.peer.close()
        for args in (["send", "--wait", "5000", self.to, "x"],
                     ["order", "--wait", "5000", self.to, "7", "41"],
                     ["order", "--json", "--wait", "5000", self.to, "7", "41"]):
            with self.subTest(" ".join(args)):
                started = time.monotonic()
                status, out, err = run(*args)
                self.assertLess(time.monotonic() - started, 3.0, "not at once")
                self.assertEqual((status, out), (1, b""))
                self.assertEqual(err, "ulmido-cli: %s: port unreachable\n" % self.to)
        self.peer = Peer()

    def test_nothing_back_from_the_target_is_told(self):
        other = Peer()
        cases = [
            ("silence", ["send", "--wait", "300", self.to, "x"], None),
            ("silence after an order", ["order", "--wait", "300", self.to, "7", "41"], None),
            ("a report from another port only", ["send", "--wait", "700", self.to, "x"], other),
        ]
        for name, args, reporter in cases:
            with self.subTest(name):
                process = subprocess.Popen([CLI, *args], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, env=environment())
                _, source = self.peer.receive()
                if reporter:
                    # Its answer goes to the target's port, as the window's channel sends it.
                    reporter.send(source[1], hex_bytes(EVENT))
                    self.assertIsNotNone(self.peer.receive(), "the report was not answered")
                out, err = process.communicate(timeout=RUN_TIMEOUT_S)
                self.assertEqual(process.returncode, 1, err)
                self.assertEqual(len(out.splitlines()), 2 if reporter else 0, out)
                self.assertTrue(err.decode().endswith(
                    "ulmido-cli: nothing came back from %s within %s ms\n" % (self.to, args[2])),
                    err)
        other.close()

    def test_json_needs_wait(self):
        status, _, err = run("send", "--json", self.to, "x")
        self.assertEqual(status, 2)
        self.assertIn("--json", err)
        self.assertTrue(self.peer.nothing_within())


class Listen(unittest.TestCase):
    def test_a_script_of_reports_is_acknowledged(self):
        listener = Listener("--answer-port", "sender", "--count", "9", "--timeout", "30")
        scenario = "\n".join([
            "event 03 130 102",
            "text ABCD",
            "text ŁÓDŹ!",
            "measure 0 123 456 789 ABC",
            "measure 1 123 456 789 ABC",
            "report 05 01 02 03 04 05 06 07",
            "command 3 15 01 02 03 04 05 06 07",
            "command 2 15",
            "unanswered hex 41 42 43",
        ]) + "\n"
        status, printed = terminal("--object", "1234", "--listen", "127.0.0.1:0", "--to",
                                   "127.0.0.1:%d" % listener.port, "--script", "-",
                                   script=scenario)
        self.assertEqual(status, 0, printed)
        self.assertEqual(printed.count("OK "), 9, printed)
        got, out, err = listener.finish()
        self.assertEqual(got, 0, err)
        self.assertEqual(listen_lines(out), [
            EVENT_LINE,
            "ABCD 1234",
            "ŁÓDŹ! 1234",
            "Pomiary z obiektu: 1234  L0: 123  L1: 456  L2: 789  L3: ABC",
            "Pomiary z obiektu: 1234  L4: 123  L5: 456  L6: 789  L7: ABC",
            "Potwierdzenie rozkazu - Obiekt: 1234   Rozkaz: 05",
            "Rozkaz - Typ: 3  Obiekt: 1234  Nr: 15  Param: 01020304050607",
            "Rozkaz - Typ: 2  Obiekt: 1234  Nr: 15",
            "Komunikat: ABC",
        ])

    def test_answers_at_the_arrival_port_reach_no_terminal_on_this_host(self):
        # By default an answer goes to the sender's address at the port the report arrived on:
        # on one host that is listen's own port, so the answer comes back to listen, which shows
        # it and does not answer itself; the terminal is never acknowledged.
        listener = Listener("--count", "2", "--timeout", "20", "--json")
        status, printed = terminal("--listen", "127.0.0.1:0", "--to",
                                   "127.0.0.1:%d" % listener.port, "--retries", "0", "--timeout",
                                   "500", "event 03 130 102")
        self.assertEqual(status, 1, printed)
        self.assertIn("never acknowledged", printed)
        got, out, err = listener.finish()
        self.assertEqual(got, 0, err)
        report, own = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(report["answer"], report["bytes"][:2] + "10" + report["bytes"][4:])
        self.assertEqual(report["answer_to"], "127.0.0.1:%d" % listener.port)
        self.assertFalse(report["from_self"])
        self.assertEqual(own["from"], "127.0.0.1:%d" % listener.port)
        self.assertTrue(own["from_self"])
        self.assertEqual(own["bytes"], report["answer"])
        self.assertIsNone(own["answer"])

    def test_until_ends_at_the_line_that_contains_the_text(self):
        listener = Listener("--answer-port", "sender", "--until", "Zdarzenie: 130",
                            "--timeout", "30")
        scenario = "event 03 131 102\ntext ABCD\nevent 03 130 102\n"
        status, printed = terminal("--object", "42", "--listen", "127.0.0.1:0", "--to",
                                   "127.0.0.1:%d" % listener.port, "--script", "-",
                                   script=scenario)
        self.assertEqual(status, 0, printed)
        got, out, err = listener.finish()
        self.assertEqual(got, 0, err)
        lines = listen_lines(out)
        self.assertEqual(lines, [
            "Obiekt: 42   Podsystem: 03   Zdarzenie: 131   Sektor: 102",
            "ABCD 42",
            "Obiekt: 42   Podsystem: 03   Zdarzenie: 130   Sektor: 102",
        ])

    def test_until_matches_letters_as_printed(self):
        listener = Listener("--answer-port", "sender", "--until", "ŁÓDŹ", "--timeout", "30")
        status, printed = terminal("--listen", "127.0.0.1:0", "--to",
                                   "127.0.0.1:%d" % listener.port, "text", "ŁÓDŹ!")
        self.assertEqual(status, 0, printed)
        got, out, _ = listener.finish()
        self.assertEqual(got, 0)
        self.assertEqual(listen_lines(out), ["ŁÓDŹ! 1"])

    def test_count_ends_after_that_many(self):
        listener = Listener("--answer-port", "sender", "--count", "2", "--timeout", "30")
        peer = Peer()
        for counter in range(3):
            report = bytearray(hex_bytes(EVENT))
            report[2] = counter
            peer.send(listener.port, bytes(report))
            if counter < 2:
                self.assertIsNotNone(peer.receive(), "report %d was not answered" % counter)
        got, out, err = listener.finish()
        self.assertEqual(got, 0, err)
        self.assertEqual(len(listen_lines(out)), 2)
        peer.close()

    def test_timeout_before_count_or_until_is_status_1(self):
        cases = [
            ("count not met", ["--count", "2"], 1),
            ("until not met", ["--until", "Zdarzenie: 999"], 1),
            ("nothing awaited", [], 0),
        ]
        for name, options, expected in cases:
            with self.subTest(name):
                listener = Listener("--answer-port", "sender", "--timeout", "0.5", *options)
                peer = Peer()
                peer.send(listener.port, hex_bytes(EVENT))
                self.assertIsNotNone(peer.receive())
                started = time.monotonic()
                got, out, err = listener.finish()
                self.assertEqual(got, expected, err)
                self.assertEqual(listen_lines(out), [EVENT_LINE])
                self.assertLess(time.monotonic() - started, 10)
                peer.close()

    def test_unmet_count_or_until_is_told(self):
        timeout = "--timeout 0.5 ended the run"
        cases = [
            ("count", ["--count", "2"], "--count 2 not met (1 datagram) when " + timeout),
            ("until", ["--until", "Zdarzenie: 999"],
             '--until "Zdarzenie: 999" not met (no line contained it) when ' + timeout),
            ("both", ["--count", "3", "--until", "ŁÓDŹ"],
             '--count 3 not met (1 datagram) and --until "ŁÓDŹ" not met (no line contained it) '
             "when " + timeout),
        ]
        for name, options, message in cases:
            with self.subTest(name):
                listener = Listener("--answer-port", "sender", "--timeout", "0.5", *options)
                peer = Peer()
                peer.send(listener.port, hex_bytes(EVENT))
                self.assertIsNotNone(peer.receive())
                got, out, err = listener.finish()
                self.assertEqual(got, 1, err)
                self.assertEqual(listen_lines(out), [EVENT_LINE])
                self.assertEqual(err.splitlines()[1:], ["ulmido-cli: " + message])
                peer.close()
        listener = Listener("--count", "5")
        listener.process.send_signal(signal.SIGINT)
        got, _, err = listener.finish()
        self.assertEqual(got, 1, err)
        self.assertEqual(err.splitlines()[1:],
                         ["ulmido-cli: --count 5 not met (0 datagrams) when a signal ended the run"])

    def test_same_port_given_twice(self):
        held = Peer()
        port = held.port
        held.close()
        for args in (["--port", str(port), "--port", str(port)],
                     ["--port", "0", "--port=%d" % port, "--port", str(port)]):
            with self.subTest(" ".join(args)):
                status, out, err = run("listen", *args)
                self.assertEqual((status, out), (2, b""), err)
                self.assertEqual(err, "ulmido-cli: --port %d is given twice (see ulmido-cli "
                                 "--help)\n" % port)

    def test_json_time_in_rfc_3339_with_the_zone(self):
        cases = [("UTC", "UTC0", 0), ("an hour east", "CET-1", 3600),
                 ("three and a half hours west", "<-0330>3:30", -12600)]
        for name, zone, offset in cases:
            with self.subTest(name):
                listener = Listener("--count", "1", "--json", env={"TZ": zone})
                peer = Peer()
                peer.send(listener.port, b"x")
                got, out, err = listener.finish()
                self.assertEqual(got, 0, err)
                found = json.loads(out)
                nanoseconds = found["time_ns"]
                local = datetime.datetime.fromtimestamp(
                    nanoseconds // 10**9, datetime.timezone(datetime.timedelta(seconds=offset)))
                self.assertEqual(found["time"], "%s.%09d%s" % (
                    local.strftime("%Y-%m-%dT%H:%M:%S"), nanoseconds % 10**9,
                    local.strftime("%z")[:3] + ":" + local.strftime("%z")[3:]))
                peer.close()

    def test_json_objects_for_every_kind(self):
        listener = Listener("--answer-port", "sender", "--count", "6", "--timeout", "30",
                            "--json")
        peer = Peer()
        datagrams = [
            EVENT,
            "07 41 42 43 44 00 00 42 58",
            "0C 04 07 00 42 00 12 34 56 78 9A BC 00 59",
            "0C 20 07 00 42 A0 12 34 56 78 9A BC 00 59",
            "0C 03 09 00 42 15 01 02 03 04 05 06 07 59",
            "41 0A 22 5C 1B",
        ]
        before = time.time_ns()
        for datagram in datagrams:
            peer.send(listener.port, hex_bytes(datagram))
        got, out, err = listener.finish()
        after = time.time_ns()
        self.assertEqual(got, 0, err)
        objects = [json.loads(line) for line in out.splitlines()]
        expected = [
            ("event_report", 1234, EVENT_LINE, EVENT_ACK, None),
            ("text_report", 42, "ABCD 42", "07 41 42 43 44 00 00 42 58", "vGPRS w Ethernet"),
            ("terminal_report", 42, "Pomiary z obiektu: 42  L0: 123  L1: 456  L2: 789  L3: ABC",
             "0C 40 07 00 42 00 12 34 56 78 9A BC 00 59", None),
            ("command_acknowledgement", 42,
             "Pomiary z obiektu: 42  L0: 123  L1: 456  L2: 789  L3: ABC", None, None),
            ("command", 42, "Rozkaz - Typ: 3  Obiekt: 42  Nr: 15  Param: 01020304050607",
             "0C 30 09 00 42 15 01 02 03 04 05 06 07 59", None),
            # A line feed as the pane shows it; the quote, the backslash and ESC as they are.
            ("other", None, "Komunikat: A\u240a\"\\\x1b", None, None),
        ]
        self.assertEqual(len(objects), len(expected), out)
        for datagram, found, (kind, number, line, answer, notice) in zip(datagrams, objects,
                                                                         expected):
            with self.subTest(kind=kind):
                self.assertEqual(set(found), {"time", "time_ns", "from", "port", "bytes", "dump",
                                              "line", "kind", "object", "from_self", "answer",
                                              "answer_to", "answer_refused", "notice",
                                              "skipped"})
                self.assertIsNone(found["skipped"])
                self.assertEqual(found["kind"], kind)
                self.assertEqual(found["object"], number)
                self.assertEqual(found["line"], line)
                self.assertEqual(found["bytes"], datagram.replace(" ", ""))
                self.assertEqual(found["dump"], datagram + " ")
                self.assertEqual(found["answer"], answer.replace(" ", "") if answer else None)
                self.assertEqual(found["answer_to"],
                                 "127.0.0.1:%d" % peer.port if answer else None)
                self.assertIsNone(found["answer_refused"])
                self.assertEqual(found["notice"], notice)
                self.assertEqual(found["from"], "127.0.0.1:%d" % peer.port)
                self.assertEqual(found["port"], listener.port)
                self.assertFalse(found["from_self"])
                self.assertLessEqual(before, found["time_ns"])
                self.assertLessEqual(found["time_ns"], after)
                self.assertRegex(found["time"],
                                 r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}[+-]\d\d:\d\d$")
        for answer in [e[3] for e in expected if e[3]]:
            self.assertEqual(hex_text(peer.receive()[0]), answer)
        self.assertTrue(peer.nothing_within())
        times = [o["time_ns"] for o in objects]
        self.assertEqual(times, sorted(times))
        peer.close()

    def test_answer_port_given(self):
        listener = Listener("--answer-port", "0", "--count", "1")
        got, _, err = listener.finish()
        self.assertEqual(got, 2)
        self.assertIn("--answer-port is a port from 1 to 65535, or sender", err)

        reporter = Peer()
        answered = Peer()
        listener = Listener("--answer-port", str(answered.port), "--count", "1", "--timeout",
                            "30")
        reporter.send(listener.port, hex_bytes(EVENT))
        data, source = answered.receive()
        self.assertEqual((hex_text(data), source), (EVENT_ACK, ("127.0.0.1", listener.port)))
        self.assertTrue(reporter.nothing_within())
        got, out, err = listener.finish()
        self.assertEqual(got, 0, err)
        reporter.close()
        answered.close()

    def test_both_ports_in_order_of_arrival(self):
        listener = Listener("--answer-port", "sender", "--count", "40", "--timeout", "30",
                            ports=2)
        peer = Peer()
        for i in range(40):
            report = bytearray(hex_bytes(EVENT))
            report[3] = 0
            report[4] = (i // 10) << 4 | (i % 10)
            peer.send(listener.ports[i % 2], bytes(report))
        got, out, err = listener.finish()
        self.assertEqual(got, 0, err)
        self.assertEqual(listen_lines(out), [EVENT_LINE.replace("1234", str(i)) for i in range(40)])
        arrival_ports = [int(line.split()[3]) for line in out.splitlines()]
        self.assertEqual(arrival_ports, [listener.ports[i % 2] for i in range(40)])
        for i in range(40):
            data, source = peer.receive()
            self.assertEqual(source, ("127.0.0.1", listener.ports[i % 2]))
        peer.close()

    def test_65_bytes_or_more_leave_no_trace(self):
        listener = Listener("--answer-port", "sender", "--count", "1", "--timeout", "30")
        peer = Peer()
        largest = hex_bytes(EVENT) + b"\xee" * 50
        peer.send(listener.port, largest + b"\xee")
        peer.send(listener.port, largest)
        data, _ = peer.receive()
        self.assertEqual(data[:2], b"\x0c\x10")
        self.assertEqual(len(data), 64)
        self.assertTrue(peer.nothing_within())
        got, out, err = listener.finish()
        self.assertEqual(got, 0, err)
        self.assertEqual(listen_lines(out), [EVENT_LINE])
        self.assertIn("ulmido-cli: 65 bytes from 127.0.0.1:%d on port %d: 65 bytes or more, "
                      "left without a trace" % (peer.port, listener.port), err)
        peer.close()

    def test_notice_for_the_other_terminal_type(self):
        cases = [("GPRS selected", ["--gprs"], "59", "Ethernet w vGPRS"),
                 ("Ethernet selected", [], "58", "vGPRS w Ethernet"),
                 ("the selected type", [], "59", None)]
        for name, options, marker, notice in cases:
            with self.subTest(name):
                listener = Listener("--answer-port", "sender", "--count", "1", *options)
                peer = Peer()
                peer.send(listener.port, hex_bytes(EVENT[:-2] + marker))
                got, out, err = listener.finish()
                self.assertEqual(got, 0, err)
                told = [line for line in err.splitlines() if "vGPRS" in line]
                self.assertEqual(told, ["ulmido-cli: 127.0.0.1:%d on port %d: %s"
                                        % (peer.port, listener.port, notice)] if notice else [])
                peer.close()

    def test_signal_ends_it_with_everything_written(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            listener = Listener("--answer-port", "sender", "--capture", capture)
            peer = Peer()
            peer.send(listener.port, hex_bytes(EVENT))
            self.assertIsNotNone(peer.receive())
            listener.process.send_signal(signal.SIGTERM)
            got, out, err = listener.finish()
            self.assertEqual(got, 0, err)
            self.assertEqual(listen_lines(out), [EVENT_LINE])
            decoded = subprocess.run([TERMINAL, "decode", "--ports", str(listener.port), capture],
                                     capture_output=True, text=True, env=environment())
            self.assertEqual(decoded.returncode, 0, decoded.stderr)
            self.assertIn("=> acknowledged after", decoded.stdout)
            # The time listen printed is the time the recording holds, as decode prints it.
            printed_time = " ".join(out.split()[:2])
            self.assertIn(printed_time, decoded.stdout)
            peer.close()

    def test_signal_ends_it_while_reports_keep_coming(self):
        # A steady stream of reports never holds off the end: the run ends on the signal while
        # they still come, with a line printed for every answer that left.
        listener = Listener("--answer-port", "sender")
        peer = Peer()
        streaming = threading.Event()
        streaming.set()
        answers = []

        def stream():
            # A report every 2 ms, the answers read meanwhile so that none is lost to a full
            # receive buffer.
            while streaming.is_set():
                peer.send(listener.port, hex_bytes(EVENT))
                paced = time.monotonic() + 0.002
                while time.monotonic() < paced:
                    answer = peer.receive(max(0.0, paced - time.monotonic()))
                    if answer is not None:
                        answers.append(answer)

        sender = threading.Thread(target=stream)
        sender.start()
        try:
            time.sleep(0.3)
            listener.process.send_signal(signal.SIGTERM)
            got, out, err = listener.finish(timeout=10)
        finally:
            streaming.clear()
            sender.join()
        self.assertEqual(got, 0, err)
        while True:
            answer = peer.receive(SILENCE_S)
            if answer is None:
                break
            answers.append(answer)
        self.assertEqual({data for data, _ in answers}, {hex_bytes(EVENT_ACK)})
        lines = listen_lines(out)
        self.assertGreater(len(lines), 20)
        self.assertEqual(lines, [EVENT_LINE] * len(answers))
        peer.close()

    def test_count_not_met_by_a_signal_is_status_1(self):
        for sent in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sent.name):
                listener = Listener("--count", "5")
                listener.process.send_signal(sent)
                got, out, err = listener.finish()
                self.assertEqual(got, 1, err)
                self.assertEqual(out, "")

    def test_recording_refused_as_the_window_refuses_it(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            first = Listener("--capture", capture)
            second = Listener("--capture", capture)
            got, _, err = second.finish()
            self.assertEqual(got, 1)
            self.assertIn("ulmido-cli: cannot record to %s: another program records to it"
                          % capture, err)
            pipe = os.path.join(folder, "pipe")
            os.mkfifo(pipe)
            third = Listener("--capture", pipe)
            got, _, err = third.finish()
            self.assertEqual(got, 1)
            self.assertIn("cannot record to %s: a named pipe, not a regular file" % pipe, err)
            first.process.send_signal(signal.SIGTERM)
            got, _, err = first.finish()
            self.assertEqual(got, 0, err)
            with open(capture, "rb") as recorded:
                self.assertEqual(recorded.read(4), bytes.fromhex("4d3cb2a1"))

    def test_port_that_cannot_be_bound(self):
        held = Peer()
        held_udp_any = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        held_udp_any.bind(("0.0.0.0", 0))
        port = held_udp_any.getsockname()[1]
        listener = Listener("--port", "0", "--port", str(port))
        got, out, err = listener.finish()
        self.assertEqual(got, 1)
        self.assertIn("ulmido-cli: cannot bind port %d: Address already in use\n" % port, err)
        self.assertEqual(out, "")
        held.close()
        held_udp_any.close()

    def test_bad_options(self):
        cases = [
            ("port above 65535", ["--port", "65536"], "--port"),
            ("count 0", ["--count", "0"], "--count"),
            ("timeout 0", ["--timeout", "0"], "--timeout"),
            ("timeout not a number", ["--timeout", "2s"], "--timeout"),
            ("an argument", ["--port", "0", "extra"], "listen takes no argument extra"),
            ("unknown option", ["--bogus"], "unknown option --bogus"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                status, out, err = run("listen", *args)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
                self.assertEqual(err.count("\n"), 1)


def pcap_records(path):
    """The records of a pcap file as (seconds, nanoseconds, packet bytes); raises when the file
    does not read to its end in whole records."""
    with open(path, "rb") as recorded:
        data = recorded.read()
    assert len(data) >= 24, "no file header"
    records = []
    at = 24
    while at < len(data):
        assert at + 16 <= len(data), "a record's header cut at %d of %d" % (at, len(data))
        seconds, nanoseconds, captured, _ = struct.unpack_from("<IIII", data, at)
        assert at + 16 + captured <= len(data), "a record cut at %d of %d" % (at, len(data))
        records.append((seconds, nanoseconds, data[at + 16:at + 16 + captured]))
        at += 16 + captured
    return records


def udp_of(packet):
    """(source address, source port, destination address, destination port, payload)."""
    header = (packet[0] & 0x0F) * 4
    source = socket.inet_ntoa(packet[12:16])
    destination = socket.inet_ntoa(packet[16:20])
    source_port, destination_port = struct.unpack_from(">HH", packet, header)
    return source, source_port, destination, destination_port, packet[header + 8:]


def numbered_report(n):
    """An event report whose frame counter and object number carry n (below 10,000 x 256)."""
    data = bytearray(hex_bytes(EVENT))
    data[2] = n % 256
    number = "%04d" % (n // 256)
    data[3] = int(number[0:2], 16)
    data[4] = int(number[2:4], 16)
    return bytes(data)


def writer_of(process):
    """The pid of the record writer that a program started, or None."""
    deadline = time.monotonic() + ARRIVAL_S
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as children:
                for pid in children.read().split():
                    with open("/proc/%s/cmdline" % pid, "rb") as line:
                        if line.read().split(b"\0")[0].endswith(b"ulmido-record-writer"):
                            return int(pid)
        except OSError:
            pass
        time.sleep(0.01)
    return None


def gone(pid, within=RUN_TIMEOUT_S):
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as stat:
                if stat.read().split(")")[-1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.01)
    return False


class Recording(unittest.TestCase):
    """What recording does when its writer, its file or its program is taken away."""

    def exchange(self, peer, listener, numbers):
        for n in numbers:
            peer.send(listener.port, numbered_report(n))
            answer = peer.receive()
            self.assertIsNotNone(answer, "report %d not answered" % n)

    def test_a_killed_writer_is_told_the_file_whole_and_answers_go_on(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            listener = Listener("--answer-port", "sender", "--capture", capture)
            peer = Peer()
            self.exchange(peer, listener, range(20))
            time.sleep(0.3)
            writer = writer_of(listener.process)
            self.assertIsNotNone(writer, "no record writer")
            os.kill(writer, signal.SIGKILL)
            time.sleep(0.2)
            self.exchange(peer, listener, range(20, 40))
            listener.process.send_signal(signal.SIGTERM)
            got, _, err = listener.finish()
            peer.close()
            self.assertEqual(got, 1, err)
            self.assertRegex(err, r"ulmido-cli: cannot write the recording .*run\.pcap: the record "
                             r"writer \(ulmido-record-writer\) was ended by signal 9 \(Killed\); going on "
                             r"without recording\n")
            # Every report and answer taken before the kill, whole.
            self.assertEqual(len(pcap_records(capture)), 40)

    def test_a_stalled_writer_is_left_to_finish_the_file_and_the_end_says_so(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            listener = Listener("--answer-port", "sender", "--capture", capture)
            writer = writer_of(listener.process)
            self.assertIsNotNone(writer, "no record writer")
            peer = Peer()
            # Stopped at once, maybe while it is still starting: it starts all the same once let go.
            os.kill(writer, signal.SIGSTOP)
            try:
                self.exchange(peer, listener, range(10))
                started = time.monotonic()
                listener.process.send_signal(signal.SIGTERM)
                got, _, err = listener.finish()
                took = time.monotonic() - started
                self.assertEqual(len(pcap_records(capture)), 0)
            finally:
                os.kill(writer, signal.SIGCONT)
            peer.close()
            self.assertEqual(got, 1, err)
            self.assertLess(took, 8)
            self.assertRegex(err, r"ulmido-cli: recording .*run\.pcap is not complete yet: the disk "
                             r"took no more within 3 s; the record writer \(ulmido-record-writer\) "
                             r"writes the last 20 records on its own when the disk lets it\n")
            # Let go, the writer finishes the file by itself and ends.
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and len(pcap_records(capture)) < 20:
                time.sleep(0.05)
            self.assertEqual(len(pcap_records(capture)), 20)

    def test_a_killed_listen_leaves_every_answer_sent_in_the_file(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            listener = Listener("--answer-port", "sender", "--capture", capture)
            writer = writer_of(listener.process)
            self.assertIsNotNone(writer, "no record writer")
            peer = Peer()
            answers = []
            stop = threading.Event()

            def collect():
                while not stop.is_set():
                    got = peer.receive(0.05)
                    if got is not None:
                        answers.append(got[0])
            receiving = threading.Thread(target=collect)
            receiving.start()
            start = time.monotonic()
            n = 0
            # Some 2,000 reports a second, killed in the middle.
            while time.monotonic() - start < 0.6:
                peer.send(listener.port, numbered_report(n))
                n += 1
                if n % 4 == 0:
                    time.sleep(0.002)
            listener.process.kill()
            listener.process.wait()
            time.sleep(0.1)
            stop.set()
            receiving.join()
            listener.process.communicate()
            self.assertTrue(gone(writer), "the writer did not end after its program")
            recorded = set()
            for _, _, packet in pcap_records(capture):
                source, source_port, _, _, payload = udp_of(packet)
                if source_port == listener.port:
                    recorded.add(payload)
            self.assertGreater(len(answers), 100)
            missing = [hex_text(a) for a in answers if a not in recorded]
            self.assertEqual(missing, [], "answers sent but not recorded")
            peer.close()

    def test_the_file_removed_while_recording_is_told(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            listener = Listener("--answer-port", "sender", "--capture", capture)
            peer = Peer()
            self.exchange(peer, listener, range(3))
            os.remove(capture)
            self.exchange(peer, listener, range(3, 6))
            time.sleep(0.3)
            listener.process.send_signal(signal.SIGTERM)
            got, _, err = listener.finish()
            peer.close()
            self.assertEqual(got, 1, err)
            self.assertIn("run.pcap: the file was removed or moved away while recording", err)

    def test_records_the_disk_cannot_take_are_dropped_told_and_answers_never_wait(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            # A small ring (some 1,100 records), and a writer that stops: the ring fills up.
            listener = Listener("--answer-port", "sender", "--capture", capture,
                                env={"ULMIDO_RECORD_BUFFER": "65536"}, stdout=subprocess.DEVNULL)
            writer = writer_of(listener.process)
            self.assertIsNotNone(writer, "no record writer")
            os.kill(writer, signal.SIGSTOP)
            peer = Peer()
            slowest = 0.0
            try:
                for n in range(800):
                    sent = time.monotonic()
                    peer.send(listener.port, numbered_report(n))
                    self.assertIsNotNone(peer.receive(), "report %d not answered" % n)
                    slowest = max(slowest, time.monotonic() - sent)
            finally:
                os.kill(writer, signal.SIGCONT)
            listener.process.send_signal(signal.SIGTERM)
            got, _, err = listener.finish()
            peer.close()
            self.assertLess(slowest, 0.5)
            self.assertEqual(got, 1, err)
            self.assertIn("the disk does not keep up; dropping records until it does", err)
            dropped = re.search(r"run\.pcap is incomplete: (\d+) records dropped because the "
                                r"disk did not keep up", err)
            self.assertIsNotNone(dropped, err)
            recorded = len(pcap_records(capture))
            self.assertGreater(int(dropped.group(1)), 0)
            self.assertEqual(recorded + int(dropped.group(1)), 1600)

    def test_capture_to_standard_output_streams_the_pcap_as_it_goes(self):
        # As "tcpdump -w -": the recording on standard output, read while it runs, and the lines
        # on standard error.
        listener = Listener("--answer-port", "sender", "--capture", "-")
        peer = Peer()
        self.exchange(peer, listener, range(3))
        # The header and six records reach the reader within the 100 ms promised, long before
        # the end.
        received = b""
        deadline = time.monotonic() + ARRIVAL_S
        while len(received) < 24 + 6 * (16 + 28 + 14) and time.monotonic() < deadline:
            ready, _, _ = select.select([listener.process.stdout], [], [], 0.1)
            if ready:
                received += os.read(listener.process.stdout.fileno(), 65536)
        listener.process.send_signal(signal.SIGTERM)
        got, rest, err = listener.finish()
        peer.close()
        self.assertEqual(got, 0, err)
        self.assertEqual(rest, "")
        with tempfile.NamedTemporaryFile(suffix=".pcap") as capture:
            capture.write(received)
            capture.flush()
            records = pcap_records(capture.name)
        self.assertEqual(len(records), 6)
        self.assertEqual(udp_of(records[0][2])[4], numbered_report(0))
        lines = [line for line in err.splitlines() if not line.startswith("ulmido-cli: ")]
        self.assertEqual(len(listen_lines("\n".join(lines))), 3, err)

    def test_a_writer_that_cannot_be_started_is_told(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "run.pcap")
            status, _, err = run("listen", "--port", "0", "--capture", capture, "--timeout", "1",
                                 env={"ULMIDO_RECORD_WRITER": os.path.join(folder, "missing")})
            self.assertEqual(status, 1, err)
            self.assertEqual(err, "ulmido-cli: cannot record to %s: cannot start the record "
                             "writer (ulmido-record-writer): No such file or directory\n"
                             % capture)

    def test_answers_are_recorded_from_where_reports_came_even_short_of_descriptors(self):
        import resource
        sanitized = "libasan" in subprocess.run(["ldd", CLI], capture_output=True,
                                                text=True).stdout
        with tempfile.TemporaryDirectory() as folder:
            started = []
            for limit in range(6, 20):
                capture = os.path.join(folder, "run-%d.pcap" % limit)
                listener = Listener(
                    "--answer-port", "sender", "--capture", capture, "--timeout", "3", ports=2,
                    preexec_fn=lambda n=limit: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n)))
                process, ports, told = listener.process, listener.ports, listener.told
                if len(ports) < 2:
                    process.communicate()
                    # Too few to start: told in one line, status 1; under the sanitizers, whose
                    # runtime needs descriptors of its own, only that it did not start.
                    if not sanitized:
                        self.assertEqual(process.returncode, 1, told)
                        self.assertEqual(len(told), 1, told)
                    continue
                peer = Peer()
                for n, port in enumerate(ports + ports[:1]):
                    peer.send(port, numbered_report(n))
                    self.assertIsNotNone(peer.receive())
                process.send_signal(signal.SIGTERM)
                process.communicate(timeout=RUN_TIMEOUT_S)
                peer.close()
                answers = [udp_of(packet) for _, _, packet in pcap_records(capture)]
                answers = [a for a in answers if a[1] in ports]
                self.assertEqual(len(answers), 3)
                for answer in answers:
                    self.assertEqual(answer[0], "127.0.0.1", answer)
                started.append(limit)
                break
            self.assertTrue(started, "listen never started with up to 19 descriptors")


class Decode(unittest.TestCase):
    def test_lines_as_the_panes_show_them(self):
        status, out, err = run("decode", EVENT[:-2] + "58")
        self.assertEqual(status, 0)
        self.assertEqual(out.decode(), EVENT[:-2] + "58 \n" + EVENT_LINE + "\n")
        self.assertEqual(err, "ulmido-cli: vGPRS w Ethernet\n")
        status, out, err = run("decode", "--gprs", EVENT.replace(" ", "").lower())
        self.assertEqual((status, err), (0, "ulmido-cli: Ethernet w vGPRS\n"))
        self.assertEqual(out.decode(), EVENT + " \n" + EVENT_LINE + "\n")

    def test_text_in_the_locales_encoding(self):
        datagram = "07 B3 B9 9C 9F 00 00 42 59"
        cases = [("UTF-8", UTF8, "łąśź 42".encode()), ("ASCII", {"LC_ALL": "C"}, b"???? 42")]
        with tempfile.TemporaryDirectory() as folder:
            latin2 = make_latin2_locale(folder)
            if latin2:
                cases.append(("ISO-8859-2", latin2, b"\xb3\xb1\xb6\xbc 42"))
            for name, env, line in cases:
                with self.subTest(name):
                    status, out, _ = run("decode", datagram, env=env)
                    self.assertEqual(status, 0)
                    self.assertEqual(out.splitlines()[1], line)

    def test_control_bytes_never_reach_the_terminal(self):
        cases = [
            ("UTF-8", UTF8, "Komunikat: A␊␛␍?".encode()),
            ("ASCII", {"LC_ALL": "C"}, b"Komunikat: A????"),
        ]
        for name, env, line in cases:
            with self.subTest(name):
                status, out, _ = run("decode", "41 0A 1B 0D 81", env=env)
                self.assertEqual(status, 0)
                self.assertEqual(out.splitlines()[1], line)

    def test_empty_and_oversized(self):
        status, out, err = run("decode", "")
        self.assertEqual((status, out, err), (0, b"\nKomunikat: \n", ""))
        status, out, err = run("decode", "00" * 65)
        self.assertEqual((status, out), (0, b""))
        self.assertIn("65 bytes or more", err)

    def test_json(self):
        status, out, err = run("decode", "--json", "07 41 42 43 44 00 00 42 59")
        self.assertEqual(status, 0, err)
        found = json.loads(out)
        self.assertEqual(found["line"], "ABCD 42")
        self.assertEqual(found["answer"], "07414243440000" + "4259")
        self.assertIsNone(found["time"])
        self.assertIsNone(found["from"])
        self.assertIsNone(found["answer_to"])

    def test_hex_as_it_is_copied(self):
        event = EVENT[:-2] + "58"
        cases = [
            ("colons", event.replace(" ", ":").lower()),
            ("dashes", event.replace(" ", "-")),
            ("blanks", event),
            ("bytes run together and grouped", event.replace(" ", "")[:8] + ":" +
             event.replace(" ", "")[8:]),
        ]
        for name, text in cases:
            with self.subTest(name):
                status, out, err = run("decode", text)
                self.assertEqual((status, err), (0, "ulmido-cli: vGPRS w Ethernet\n"))
                self.assertEqual(out.decode(), event + " \n" + EVENT_LINE + "\n")

    def test_datagrams_from_standard_input(self):
        cases = [
            ("one a line", ["decode"], "0c:01:05:12:34:03:13:01:02:00:00:00:00:59\n41 42\r\n",
             0, EVENT + " \n" + EVENT_LINE + "\n41 42 \nKomunikat: AB\n", ""),
            ("a line that is not hex is told and skipped", ["decode"], "zz\n41\n\n", 1,
             "41 \nKomunikat: A\n\nKomunikat: \n",
             "ulmido-cli: line 1: not hex digits, two a byte: zz\n"),
            ("the notice names its line", ["decode"], "41\n" + EVENT[:-2] + "58\n", 0,
             "41 \nKomunikat: A\n" + EVENT[:-2] + "58 \n" + EVENT_LINE + "\n",
             "ulmido-cli: line 2: vGPRS w Ethernet\n"),
            ("nothing", ["decode"], "", 0, "", ""),
        ]
        for name, args, given, status, printed, told in cases:
            with self.subTest(name):
                got, out, err = run(*args, stdin=given.encode())
                self.assertEqual((got, out.decode(), err), (status, printed, told))
        got, out, err = run("decode", "--json", stdin=("41\n" + "00" * 70 + "\n").encode())
        self.assertEqual((got, err), (0, ""))
        self.assertEqual([json.loads(line)["bytes"] for line in out.splitlines()],
                         ["41", "00" * 70])

    def test_json_always_prints_an_object(self):
        skipped = "bytes: 65 bytes or more, which the panes skip and nothing answers"
        cases = [
            ("64 bytes", hex_bytes(EVENT) + b"\xee" * 50, None),
            ("65 bytes", b"\x00" * 65, "65 " + skipped),
            ("70 bytes", hex_bytes(EVENT) + b"\xee" * 56, "70 " + skipped),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                status, out, err = run("decode", "--json", data.hex())
                self.assertEqual((status, err), (0, ""))
                found = json.loads(out)
                self.assertEqual(found["bytes"], data.hex().upper())
                self.assertEqual(found["skipped"], reason)
                for key in ("dump", "line", "kind", "answer"):
                    self.assertEqual(found[key] is None, reason is not None, key)

    def test_not_hex(self):
        for text in ("0C 1", "zz", "0C;01", "0C:1"):
            with self.subTest(text):
                status, out, err = run("decode", text)
                self.assertEqual((status, out), (2, b""))
                self.assertIn("not hex digits", err)


class Program(unittest.TestCase):
    def test_help_and_version(self):
        for args in (["--help"], ["-h"]):
            with self.subTest(" ".join(args)):
                status, out, err = run(*args)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.startswith(b"Usage:\n  ulmido-cli send"), out)
        status, out, err = run("--version")
        self.assertEqual((status, out, err), (0, b"ulmido-cli %s\n" % VERSION.encode(), ""))

    def test_subcommand_help_is_its_own(self):
        # Each subcommand's help names what it takes, and none of what only the others take.
        own = {"send": b"LINE", "order": b"--counter", "listen": b"--capture",
               "decode": b"standard input"}
        for subcommand, word in own.items():
            for flag in ("--help", "-h"):
                with self.subTest(subcommand + " " + flag):
                    status, out, err = run(subcommand, flag)
                    self.assertEqual((status, err), (0, ""))
                    self.assertTrue(out.startswith(b"Usage: ulmido-cli %s " % subcommand.encode()),
                                    out)
                    self.assertIn(word, out)
                    for other, other_word in own.items():
                        if other != subcommand:
                            self.assertNotIn(b"ulmido-cli " + other.encode(), out)
                            if other_word not in (b"LINE", b"standard input"):
                                self.assertNotIn(other_word, out)

    def test_options_as_the_other_programs_take_them(self):
        peer = Peer()
        to = "127.0.0.1:%d" % peer.port
        version = "ulmido-cli %s\n" % VERSION
        cases = [
            ("unknown option before the subcommand", ["--bogus"], 2, "",
             "ulmido-cli: unknown option --bogus (see ulmido-cli --help)\n"),
            ("unknown one-dash option before it", ["-x", "send", to, "x"], 2, "",
             "ulmido-cli: unknown option -x (see ulmido-cli --help)\n"),
            ("unknown option with a value", ["--bogus=1"], 2, "",
             "ulmido-cli: unknown option --bogus (see ulmido-cli --help)\n"),
            ("version of a subcommand", ["listen", "--version"], 0, version, ""),
            ("-- before the subcommand", ["--", "decode", "41"], 0, "41 \nKomunikat: A\n", ""),
            ("-- before a line that looks like an option", ["send", to, "--", "--help"], 0, "",
             ""),
        ]
        for name, args, status, printed, told in cases:
            with self.subTest(name):
                got, out, err = run(*args)
                self.assertEqual((got, out.decode(), err), (status, printed, told))
        self.assertEqual(peer.receive()[0], b"--help")
        self.assertTrue(peer.nothing_within())
        peer.close()


VERSION = ""


def main():
    global CLI, TERMINAL, VERSION
    if sys.argv[1:] == ["--list"]:
        loader = unittest.defaultTestLoader
        for case in (Send, Wait, Listen, Recording, Decode, Program):
            for name in loader.getTestCaseNames(case):
                print("%s.%s" % (case.__name__, name))
        return 0
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    CLI, TERMINAL, VERSION, case = sys.argv[1:]
    suite = unittest.defaultTestLoader.loadTestsFromName(case, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.wasSuccessful() and result.skipped and not result.testsRun - len(result.skipped):
        return SKIP
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
