"""Runs that overlap on one port take turns, in the order they came: a
recorder may start its channel change twice in quick succession, or a
person type a channel digit by digit, and the box must end on the channel
asked for last, with every record whole in the log they share."""
import fcntl
import os
import re
import signal
import subprocess
import sys
import termios
import time
import unittest

from harness import AS_STRANGER, PLATFORM, SIDE, TIME_LINE, VarnokTest, message, record

not_under_wine = unittest.skipIf(SIDE == "wine", "Wine cannot set this up")

# A user without the port's group: the port cannot be opened, so no lock on
# it can be taken, and nothing else is shared. Exits 13 where it was refused.
STRANGER = """import os, sys
try:
    os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
except PermissionError:
    sys.exit(13)
"""

# Every margin below is at least 3 seconds either way, counted from what
# a run did (a key at the tuner, its "waiting" line), so that a run that
# starts a second or two late on a busy machine changes no verdict.
WAITING = "waiting up to 10 seconds"


class TakingTurns(VarnokTest):
    def test_second_run_waits_for_the_first_and_wins(self):
        # The first holds the port 5 s after its first key; the second says
        # it waits after 1 s of waiting.
        # A stranger holds a shared flock on varnok.out all the while.
        self.settings(sleep_time="2500")
        if SIDE == "posix" and os.geteuid() == 0:
            open(os.path.join(self.dir, "varnok.out"), "wb").close()
            self.stranger_locks(os.path.join(self.dir, "varnok.out"), "sh")
        first = self.start("12")
        self.emulator.wait_for_keys(1)
        second = self.varnok("57")  # started mid-channel
        self.assertEqual(first.wait(timeout=30), 0)
        self.assertEqual(second.status, 0, second.stderr)
        self.assertOneLine(second.stderr, "in use by another run or program", "waiting")
        self.assertEqual([k for k, _ in self.emulator.wait_for_keys(4)], [1, 2, 5, 7])
        self.assertEqual(self.emulator.line_bytes(),
                         message(1) + message(2) + message(5) + message(7))
        self.assertLog(record("12", self.port()) + record("57", self.port()))

    def test_overlapping_runs_are_served_in_the_order_they_came(self):
        # On Linux as users of the port's group alone, with /run/lock
        # root's, after a stranger found nothing of the port's to take.
        # Each run starts once the one before it has its place (its first
        # key, or its "waiting" line); the first holds the port 6 s, the
        # others 1 s each, so the last waits 6 s of its 10.
        self.settings(sleep_time="3000")
        command = PLATFORM.command
        if SIDE == "posix" and os.geteuid() == 0:
            group = 64000 + os.getpid() % 1000  # a group no set-up has
            command = lambda args: self.as_nobody(PLATFORM.command(args), group)
            open(os.path.join(self.dir, "varnok.out"), "wb").close()
            command([])  # from here the device is the group's alone
            os.chown(self.dir, 65534, 65534)  # the runs' folder, where they lock the log
            stranger = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", sys.executable, "-c", STRANGER,
                                       self.emulator.device])
            self.assertEqual(stranger.returncode, 13)
            # He may read the log, and locks it every way he can.
            log = os.path.join(self.dir, "varnok.out")
            self.stranger_locks(log, "ex", log, "rd")
        start = lambda channel: self.start(channel, command=command([channel]))
        runs = [start("11")]
        self.emulator.wait_for_keys(1)
        self.settings(sleep_time="500")
        runs.append(start("22"))
        runs[-1].said(WAITING)
        runs += [start("4x2"), start("33")]
        runs[-1].said(WAITING)
        runs.append(start("44"))
        self.assertEqual([run.wait(timeout=60) for run in runs], [0, 0, 2, 0, 0])
        self.assertEqual([k for k, _ in self.emulator.wait_for_keys(8)], [1, 1, 2, 2, 3, 3, 4, 4])
        # The refused channel's record stands whole between two others.
        refused = record("4x2", "", closing=False, middle="")
        refused = refused[:refused.index(b"Port = ")] + (
            b"Cannot change to channel 4x2: only the digits 0 to 9 are allowed\r\n\r\n\r\n")
        log = self.log()
        found = re.search(rb"=+\r\n\| [^\r\n]+\r\n\| Changing to channel 4x2\r\n.*?allowed"
                          rb"\r\n\r\n\r\n", log, re.S)
        self.assertEqual(TIME_LINE.sub(b"TIME", found.group(0)), refused)
        with open(os.path.join(self.dir, "varnok.out"), "wb") as f:
            f.write(log.replace(found.group(0), b""))
        self.assertLog(b"".join(record(c, self.port()) for c in ("11", "22", "33", "44")))
        if SIDE == "posix" and os.geteuid() == 0:
            # Nor can he open the lock of the log's turn.
            lock = os.path.join(self.dir, "varnok.out.lock")
            self.assertEqual(subprocess.run(AS_STRANGER + [STRANGER, lock]).returncode, 13)

    @not_under_wine
    def test_order_holds_behind_an_exclusive_hold_and_across_time_namespaces_not_under_wine(self):
        # Runs that come while a program holds the port exclusively (TIOCEXCL)
        # cannot open it; they get it in the order they came once it lets
        # go, the second with its clock a day ahead in a time namespace of
        # its own. Root passes that hold; Wine's server keeps the clock of
        # the namespace it started in.
        shifted = ["unshare", "--time", "--monotonic", "86400"]
        if subprocess.run(shifted + ["true"], capture_output=True).returncode != 0:
            shifted = []  # this kernel or sandbox makes no time namespaces
        self.settings()
        open(os.path.join(self.dir, "varnok.out"), "wb").close()
        holder = os.open(self.emulator.device, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.ioctl(holder, termios.TIOCEXCL)
            runs = []
            for channel, prefix in (("1", []), ("2", shifted), ("3", [])):
                command = prefix + self.as_nobody(PLATFORM.command([channel]))
                runs.append(self.start(channel, command=command))
                runs[-1].said(WAITING)
        finally:
            # The tty stays exclusive while anything has it open: the
            # emulator does.
            fcntl.ioctl(holder, termios.TIOCNXCL)
            os.close(holder)
        self.assertEqual([run.wait() for run in runs], [0, 0, 0])
        self.assertEqual([k for k, _ in self.emulator.wait_for_keys(3)], [1, 2, 3])

    def test_port_held_too_long_fails_within_the_bound(self):
        holders = {"a run that takes long": self.hold_with_a_long_run}
        if SIDE == "posix":
            holders["another program holding flock"] = self.hold_with_flock
        for name, hold in holders.items():
            self.remove_log()
            release = hold()
            self.settings()
            before = len(self.emulator.line_bytes())
            run = self.start("3")
            waiting = run.said(WAITING)
            self.assertEqual(run.wait(timeout=60), 1, name)
            release()
            # One bound on all its waiting, the port's and the log's: 10 s
            # from its start, 9 s from its notice after the first second
            # (seen here up to a second late on a busy machine).
            self.assertGreaterEqual(run.ended - run.started, 10.0, name)
            self.assertGreaterEqual(run.ended - waiting, 8.0, name)
            self.assertLess(run.ended - waiting, 12.0, name)
            lines = run.stderr.strip().splitlines()
            self.assertIn(WAITING, lines[0])
            self.assertIn("cannot open port %s: in use by another run or program" % self.port(),
                          lines[1])
            # The run that gave up has its record written whole after the
            # holder's, which it could not wait for; Windows, where no
            # process can go on from another, leaves it out, and says so.
            gave_up = record("3", self.port(), why="in use by another run or program (waited 10 "
                             "seconds)")
            held = record("99", self.port()) if hold == self.hold_with_a_long_run else b""
            if held and SIDE == "wine":
                self.assertEqual(len(lines), 3, run.stderr)
                self.assertIn("the record of this run is not in varnok.out", lines[2])
                gave_up = b""
            self.assertEqual(len(lines), 3 if gave_up == b"" and held else 2, run.stderr)
            self.assertLog(held + gave_up, wait=10)
            self.assertNotIn(message(3), self.emulator.line_bytes()[before:], name)

    def test_run_that_gives_up_leaves_its_place_at_once(self):
        # A holder keeps the port 15 s after its first key. B, started then,
        # gives up 5 s before it lets go; C, started 7 s after B's notice,
        # is behind B in the queue and gets the port as soon as the holder
        # lets go, 3 s or more before C's own time is up. Had B kept its
        # place through its four 3 s pauses, C would fail.
        release = self.hold_with_a_long_run(sleep_time="7500")
        self.settings(sleep_time="3000")
        b = self.start("1234")
        time.sleep(max(0.0, b.said(WAITING) + 7 - time.monotonic()))
        self.settings(sleep_time="0")
        c = self.start("5")
        self.assertEqual(c.wait(timeout=30), 0)
        b.said("cannot open port")  # and it takes its pauses yet
        release()
        self.assertEqual([k for k, _ in self.emulator.wait_for_keys(3)], [9, 9, 5])

    def test_a_refused_run_writes_its_record_before_a_run_that_came_later(self):
        # A holder keeps the port and the log; a refused channel comes and
        # waits for the log, then a run that waits for the port. The refused
        # one is stopped while the holder lets go, so that the later run
        # asks for the log first: it still waits for the refused one, which
        # came first. Had the later run taken the log, it would keep it
        # past the refused one's 10 seconds.
        self.settings(sleep_time="2000")
        holder = self.start("1")
        self.emulator.wait_for_keys(1)
        refused = self.start("4x2")
        later = self.start("77777")
        later.said(WAITING)
        os.kill(refused.process.pid, signal.SIGSTOP)
        self.assertEqual(holder.wait(), 0)
        time.sleep(1.5)  # the later run's chance to take the log, were it free
        os.kill(refused.process.pid, signal.SIGCONT)
        self.assertEqual([refused.wait(), later.wait()], [2, 0])
        log = self.log()
        refused_at = log.find(b"channel 4x2: only the digits")
        self.assertTrue(0 <= refused_at < log.find(b"channel 77777"), log)

    def hold_with_a_long_run(self, sleep_time="7000"):
        self.settings(sleep_time=sleep_time)
        keys = len(self.emulator.keys())
        run = self.start("99")  # 14 s on the port, and as long writing its record
        self.emulator.wait_for_keys(keys + 1)
        return lambda: self.assertEqual(run.wait(timeout=30), 0)

    def hold_with_flock(self):
        fd = os.open(self.emulator.device, os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        return lambda: os.close(fd)


if __name__ == "__main__":
    unittest.main()
