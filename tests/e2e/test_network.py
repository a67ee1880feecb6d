"""Ports over the network: rfc2217:// and socket:// through Debian's real
ser2net, started here with a configuration of its own on free loopback
ports, serving the emulator's pseudo-terminal; and far ends that fail,
played by small servers here. Every failure is one line that names the host
and port, within the run's 10 seconds."""
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

from harness import VarnokTest, message, record

WAITING = "waiting up to 10 seconds"


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    with socket.socket(family) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def has_ipv6():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Ser2net:
    """ser2net serving `device` on an RFC 2217 port, a raw one and, where
    the machine has IPv6, an RFC 2217 port on [::1]. It sets the line to
    1200 baud, 2 stop bits: an RFC 2217 run must set it to 9600 8N1."""

    def __init__(self, directory, device):
        self.rfc2217, self.raw = free_port(), free_port()
        self.ipv6 = free_port(socket.AF_INET6, "::1") if has_ipv6() else None
        accepters = [("telnet(rfc2217),tcp,127.0.0.1,%d" % self.rfc2217, "1200n82"),
                     ("tcp,127.0.0.1,%d" % self.raw, "9600n81")]
        if self.ipv6:
            accepters.append(("telnet(rfc2217),tcp,::1,%d" % self.ipv6, "1200n82"))
        config = os.path.join(directory, "ser2net.yaml")
        with open(config, "w") as f:
            for i, (accepter, line) in enumerate(accepters):
                f.write("connection: &c%d\n  accepter: %s\n  connector: serialdev,%s,%s,local\n"
                        "  options:\n    kickolduser: false\n" % (i, accepter, device, line))
        binary = shutil.which("ser2net") or "/usr/sbin/ser2net"
        self.process = subprocess.Popen([binary, "-n", "-u", "-c", config, "-P",
                                         os.path.join(directory, "ser2net.pid")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        for port in (self.rfc2217, self.raw):
            while not self.answers(port):
                if time.monotonic() > end or self.process.poll() is not None:
                    raise RuntimeError("ser2net did not start")
                time.sleep(0.05)

    @staticmethod
    def answers(port):
        # It takes a probe for a client: the probe says goodbye and waits
        # until ser2net has let it go.
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) != 0:
                return False
            probe.shutdown(socket.SHUT_WR)
            probe.settimeout(5)
            while probe.recv(512):
                pass
        return True

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class FarEnd(threading.Thread):
    """A far end that misbehaves, on a free loopback port: "close" closes
    each connection at once, "silent" takes it and never answers, "garbage"
    sends bytes without end, "one message" takes 33 bytes and closes."""

    def __init__(self, how):
        super().__init__(daemon=True)
        self.how, self.server = how, socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.start()

    def run(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def serve(self, client):
        try:
            if self.how == "garbage":
                while True:
                    client.sendall(b"\x1b[2J garbage \x00\x07" * 64)
            elif self.how == "silent":
                while client.recv(4096):
                    pass
            elif self.how == "one message":
                got = b""
                while len(got) < 33:
                    got += client.recv(33 - len(got))
        except OSError:
            pass
        client.close()

    def stop(self):
        self.server.close()


class NetworkPorts(VarnokTest):
    emulator_options = ("--line",)

    def setUp(self):
        super().setUp()
        self.ser2net = Ser2net(self.dir, self.emulator.device)
        self.addCleanup(self.ser2net.stop)

    def url(self, scheme="rfc2217", port=None, host="127.0.0.1"):
        return "%s://%s:%d" % (scheme, host, port or self.ser2net.rfc2217)

    def test_both_forms_reach_the_box_through_ser2net(self):
        # Raw runs one right after another: ser2net, still letting go of one
        # client, may drop what the next sent if it closes at once.
        urls = [self.url()] + [self.url("socket", self.ser2net.raw)] * 4
        if self.ser2net.ipv6:
            urls.append(self.url(port=self.ser2net.ipv6, host="[::1]"))
        for i, url in enumerate(urls):
            self.settings(port=url)
            check = self.varnok("--check")
            self.assertEqual(check.status, 0, check.stdout)
            if url.startswith("rfc2217"):
                self.assertIn(b"ok    the far end set its line to 9600 8N1, no flow control",
                              check.stdout)
            result = self.varnok("42")
            self.assertEqual((result.status, result.stderr), (0, ""), url)
            self.assertEqual(len(self.emulator.wait_for_keys(2 * i + 2)), 2 * i + 2)
        self.assertEqual(self.emulator.line_bytes(), (message(4) + message(2)) * len(urls))
        self.assertEqual(self.emulator.bad_frames(), [])
        self.assertLog(b"".join(record("42", url) for url in urls))
        # ser2net set the line as asked: 9600 baud, 1 stop bit (a
        # pseudo-terminal shows its speed and stop bits), from 1200 and 2.
        self.assertIn("line 9600 8N1 flow none", self.emulator.lines)

    def test_overlapping_runs_on_a_network_port_take_turns(self):
        # As on a local port: each run starts once the one before it has
        # its place; ser2net lets only one client in.
        self.settings(port=self.url(), sleep_time="3000")
        runs = [self.start("11")]
        self.emulator.wait_for_keys(1)
        self.settings(port=self.url(), sleep_time="500")
        runs.append(self.start("22"))
        runs[-1].said(WAITING)
        runs.append(self.start("33"))
        self.assertEqual([run.wait() for run in runs], [0, 0, 0])
        self.assertEqual([k for k, _ in self.emulator.wait_for_keys(6)], [1, 1, 2, 2, 3, 3])

    def test_far_port_held_by_another_client(self):
        # Held 2 s the run gets through; held 15 s it fails at its 10 s.
        for held, status in ((2, 0), (15, 1)):
            other = socket.create_connection(("127.0.0.1", self.ser2net.rfc2217))
            self.settings(port=self.url(), sleep_time="0")
            run = self.start("7")
            release = threading.Timer(held, other.close)
            release.start()
            self.addCleanup(release.join)
            self.assertEqual(run.wait(30), status, held)
            seconds = run.ended - run.started
            if status:
                self.assertGreaterEqual(seconds, 10)
                self.assertLess(seconds, 13)
                self.assertIn("127.0.0.1 port %d is in use by another client" %
                              self.ser2net.rfc2217, run.stderr)
                self.assertIn('it said "Port already in use")', run.stderr)
            release.join()
        self.assertEqual([k for k, _ in self.emulator.keys()], [7])

    def test_runs_keep_their_order_on_a_far_port_whatever_name_they_give_it(self):
        # Another client holds the far port. A comes, says it waits, and is
        # stopped there; B comes with the port written the same way, another
        # way, or by another name that reaches it. The far port is let go
        # while A is stopped: B still waits for A, its place and its turn.
        for spelling in (self.url(), self.url() + "/", self.url(host="LocalHost")):
            other = socket.create_connection(("127.0.0.1", self.ser2net.rfc2217))
            self.settings(port=self.url())
            first = self.start("11")
            first.said(WAITING)
            os.kill(first.process.pid, signal.SIGSTOP)
            self.settings(port=spelling)
            second = self.start("22")
            second.said(WAITING)
            other.close()
            time.sleep(2.5)  # B's chance to take A's turn, were it free
            os.kill(first.process.pid, signal.SIGCONT)
            self.assertEqual([first.wait(), second.wait()], [0, 0], spelling)
        self.assertEqual([k for k, _ in self.emulator.wait_for_keys(12)], [1, 1, 2, 2] * 3)

    def test_a_run_that_gives_up_on_a_far_port_leaves_its_place_at_once(self):
        # A run holds the far port 12 s; one that came after it gives up at
        # its 10 s and takes its 8 s pause yet. The next run, once the
        # holder is done, does not wait for the one that gave up.
        self.settings(port=self.url(), sleep_time="6000")
        holder = self.start("99")
        self.emulator.wait_for_keys(1)
        self.settings(port=self.url(), sleep_time="8000")
        self.start("1").said("cannot open port")
        self.assertEqual(holder.wait(), 0)
        self.settings(port=self.url(), sleep_time="0")
        result = self.varnok("2")
        self.assertEqual((result.status, result.stderr), (0, ""))
        self.assertEqual([k for k, _ in self.emulator.wait_for_keys(3)], [9, 9, 2])

    def test_far_ends_that_fail_say_so_in_one_line_in_time(self):
        refused = free_port()
        cases = [  # far end, the port setting, the words (None: a good run)
            (None, self.url(port=refused), "127.0.0.1 port %d: Connection refused" % refused),
            (None, "rfc2217://no-such-host.invalid:3001", "no-such-host.invalid"),
            ("close", "rfc2217", "is in use by another client, or closes at once"),
            ("silent", "rfc2217", "did not answer within 10 seconds"),
            ("garbage", "rfc2217", 'does not set the line with RFC 2217 (it said "\\x1b[2J garb'),
            ("garbage", "socket", None),  # what a raw port sends is ignored
            ("one message", "socket", "digit 2 was not sent: the far end closed the connection"),
        ]
        for how, port, words in cases:
            if how:
                far = FarEnd(how)
                self.addCleanup(far.stop)
                port = self.url(port, far.port)
            # The far end goes after the first message, well before the
            # second: a message the far end's system took counts as taken.
            self.settings(port=port, sleep_time="3000" if how == "one message" else "0")
            self.remove_log()
            result = self.varnok("12", timeout=30)
            if words is None:
                self.assertEqual((result.status, result.stderr), (0, ""), port)
                continue
            self.assertEqual(result.status, 1, port)
            self.assertLess(result.seconds, 13, port)
            if how == "close":  # taken for a port another client holds: it waits, and says so
                self.assertIn(WAITING, result.stderr)
                result.stderr = result.stderr.split("\n", 1)[1]
            if words.startswith("digit"):
                self.assertIn(words.encode(), self.log())
                self.assertOneLine(result.stderr, "cannot write to port %s" % port)
            else:
                self.assertOneLine(result.stderr, "cannot open port %s: " % port, words)
                self.assertLog(record("12", port, why="WHY"))

    def test_addresses_that_are_no_address_are_settings_errors(self):
        for port, words in [("rfc2217://", "there is no host in it"),
                            ("rfc2217://:3001", "there is no host in it"),
                            ("rfc2217://box", "there is no :PORT after the host"),
                            ("socket://box:0", "its port is no number from 1 to 65535"),
                            ("socket://box:65536", "its port is no number from 1 to 65535"),
                            ("rfc2217://[::1:3001", "its [ has no ]"),
                            ("telnet://box:23", "only rfc2217:// and socket://")]:
            self.settings(port=port)
            for args in (["7"], ["--check"]):
                result = self.varnok(*args)
                self.assertEqual(result.status, 1, port)
                said = result.stderr + result.stdout.decode()
                self.assertIn("cannot open port %s: not a network port's address: %s" % (
                    port, words), said)
                self.assertLess(result.seconds, 5, port)
        self.assertEqual(self.emulator.line_bytes(), b"")


if __name__ == "__main__":
    unittest.main()
