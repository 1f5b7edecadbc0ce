#!/usr/bin/env python3
"""One journal on two computers, as our users keep it: two Syncthing
instances on this machine (localhost only: no discovery, relays, NAT,
usage or crash reporting) share a send-receive folder watched with a delay
of one second, each side's copy of the folder in a folder of its own; a
real velk runs on each side, each under an Xvfb of its own, typed at with
xdotool. The scenarios: taking turns, both typing at once, an autosave and
an Esc at the same moment, one side offline for a while (velk offering to
fold in the copies there as it starts), a rekey on one side, velk-tool
merge without and with --remove-merged, and the fold velk offers at the
end. Then every sentence typed on either side is in the journal once, no
conflict copy is left on either side, and taking turns made no conflict.

Every wait is for a state (the folders alike and both instances idle, a
window shown, velk holding the file at the journal's path), never a fixed
time, but the five seconds of quiet that an autosave waits for.

  Syncthing_test.py VELK VELK_TOOL OUTPUT_DIR

Skipped (77) where syncthing, Xvfb or xdotool is not installed.
"""

import hashlib
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

VELK, VELK_TOOL, OUTPUT = (os.path.abspath(argument) for argument in sys.argv[1:4])
FOLDER_ID = "velk"
JOURNAL = "j.db"
PASSWORD = "two computers, one journal"
NEW_PASSWORD = "a new password after the rekey"
# Files of Syncthing's own and velk's half-written replacements: not part
# of what the two sides must agree on.
OWN_FILES = (".stfolder", ".stversions")

for program in ("syncthing", "Xvfb", "xdotool"):
    if shutil.which(program) is None:
        print(f"SKIP: {program} is not installed")
        sys.exit(77)

work = tempfile.mkdtemp(prefix="velk-syncthing-")
processes = []
typed = []  # every sentence typed, on either side


def fail(message):
    print(f"FAIL: {message}")
    for side in SIDES:
        side.dump()
    raise SystemExit(1)


started = time.monotonic()


def phase(name):
    print(f"{time.monotonic() - started:5.1f} s  {name}; copies: A {len(A.copies())}, B {len(B.copies())}", flush=True)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(what, condition, timeout=30.0, every=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(every)
    fail(f"waited {timeout:.0f} s for {what}")


def start(arguments, log, **options):
    process = subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT, **options)
    processes.append(process)
    return process


class Side:
    def __init__(self, name):
        self.name = name
        self.root = os.path.join(work, name)
        self.home = os.path.join(self.root, "syncthing")
        self.folder = os.path.join(self.root, "sync")
        self.journal = os.path.join(self.folder, JOURNAL)
        self.data = os.path.join(self.root, "data")
        os.makedirs(os.path.join(self.folder, ".stfolder"))
        os.makedirs(self.data)
        self.gui = free_port()
        self.listen = free_port()
        self.key = secrets.token_hex(16)
        self.log = open(os.path.join(self.root, "syncthing.log"), "w")
        subprocess.run(["syncthing", "generate", f"--home={self.home}", "--no-default-folder"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.device = subprocess.run(["syncthing", "serve", f"--home={self.home}", "--device-id"], check=True,
                                     capture_output=True, text=True).stdout.strip()
        self.syncthing = None
        self.velk = None
        self.velk_log = None
        self.display = self.start_x()

    def start_x(self):
        read, write = os.pipe()
        start(["Xvfb", "-displayfd", str(write), "-noreset", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
              open(os.path.join(self.root, "xvfb.log"), "w"), pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as number:
            return ":" + number.readline().strip()

    def configure(self, other):
        folder = f"""
  <folder id="{FOLDER_ID}" label="velk" path="{self.folder}" type="sendreceive"
          rescanIntervalS="10" fsWatcherEnabled="true" fsWatcherDelayS="1">
    <device id="{self.device}"></device>
    <device id="{other.device}"></device>
    <maxConflicts>-1</maxConflicts>
  </folder>"""
        options = {
            "listenAddress": f"tcp://127.0.0.1:{self.listen}",
            "globalAnnounceEnabled": "false", "localAnnounceEnabled": "false", "relaysEnabled": "false",
            "natEnabled": "false", "stunKeepaliveStartS": "0", "startBrowser": "false", "urAccepted": "-1",
            "crashReportingEnabled": "false", "autoUpgradeIntervalH": "0", "reconnectionIntervalS": "1",
        }
        with open(os.path.join(self.home, "config.xml"), "w") as config:
            config.write(f"""<configuration version="36">{folder}
  <device id="{self.device}" name="{self.name}"><address>dynamic</address></device>
  <device id="{other.device}" name="{other.name}"><address>tcp://127.0.0.1:{other.listen}</address></device>
  <gui enabled="true" tls="false"><address>127.0.0.1:{self.gui}</address><apikey>{self.key}</apikey></gui>
  <options>{"".join(f"<{k}>{v}</{k}>" for k, v in options.items())}</options>
</configuration>
""")

    def start_syncthing(self):
        environment = dict(os.environ, STNOUPGRADE="1", STNODEFAULTFOLDER="1", HOME=self.root)
        self.syncthing = start(["syncthing", "serve", f"--home={self.home}", "--no-browser", "--no-restart",
                                "--no-upgrade"], self.log, env=environment)

    def api(self, path, method="GET"):
        request = urllib.request.Request(f"http://127.0.0.1:{self.gui}{path}", method=method,
                                         headers={"X-API-Key": self.key})
        with urllib.request.urlopen(request, timeout=5) as answer:
            body = answer.read()
            return json.loads(body) if body else None

    def api_or_none(self, path):
        try:
            return self.api(path)
        except OSError:
            return None

    def files(self):
        found = {}
        for name in os.listdir(self.folder):
            if name in OWN_FILES or name.startswith((".syncthing.", "~syncthing~")) or ".velk-new-" in name:
                continue
            path = os.path.join(self.folder, name)
            try:
                with open(path, "rb") as file:
                    found[name] = hashlib.sha256(file.read()).hexdigest()
            except OSError:
                found[name] = None  # gone while listed
        return found

    def idle(self):
        status = self.api_or_none(f"/rest/db/status?folder={FOLDER_ID}")
        return status is not None and status["state"] == "idle" and status["needTotalItems"] == 0

    def copies(self):
        return sorted(name for name in self.files() if name != JOURNAL)

    # velk on this side

    def xdotool(self, *arguments, check=True):
        return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, check=check).stdout

    def windows(self, title):
        ids = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False).split()
        shown = []
        for window in ids:
            geometry = dict(line.split("=", 1) for line in
                            self.xdotool("getwindowgeometry", "--shell", window, check=False).split())
            if geometry:
                shown.append((window, int(geometry["WIDTH"]), int(geometry["HEIGHT"])))
        return shown

    def main_window(self):
        full = [window for window, width, height in self.windows("Velk") if width == 1024 and height == 768]
        return full[0] if full else None

    def box(self):
        boxes = [window for window, width, _ in self.windows("Velk") if width < 1024]
        return boxes[0] if boxes else None

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window, check=False)

    def start_velk(self, password, new=False):
        self.velk_log = open(os.path.join(self.root, "velk.log"), "a")
        environment = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
        environment.update(DISPLAY=self.display, XDG_DATA_HOME=self.data, HOME=self.root)
        self.velk = start([VELK, self.journal], self.velk_log, env=environment, cwd=self.root)
        for title in ("Enter Password", "Confirm Password") if new else ("Enter Password",):
            window = wait_for(f"{self.name}: {title}", lambda: [w for w, _, _ in self.windows(title)])[0]
            self.focus(window)
            self.xdotool("type", "--delay", "10", password)
            self.xdotool("key", "Return")
        wait_for(f"{self.name}: velk's window", self.main_window)

    def answer_box(self):
        """Return: OK for a notice, Yes (the default) for the offer to fold copies in."""
        window = wait_for(f"{self.name}: a box", self.box)
        self.focus(window)
        self.xdotool("key", "Return")
        wait_for(f"{self.name}: the box to close", lambda: self.box() != window)

    def clear_boxes(self):
        while self.box():
            self.answer_box()

    def fold_if_offered(self):
        """velk offers at start to fold in the copies beside the journal: Yes, and wait for the fold."""
        if not self.copies():
            return
        self.answer_box()
        wait_for(f"{self.name}: the fold", lambda: self.box() is None and self.holds_journal())
        time.sleep(0.3)  # a notice of what is left comes after the fold
        self.clear_boxes()

    def type(self, sentence):
        """Types at the end of today's text; the sentence is to be in the journal once."""
        self.clear_boxes()
        typed.append(sentence)
        self.focus(self.main_window())
        self.xdotool("key", "ctrl+End")
        self.xdotool("type", "--delay", "5", " " + sentence)

    def save(self):
        # F3 saves before it pages; all texts are today's, so it stays. A
        # notice that waited for the page comes with it.
        self.clear_boxes()
        self.focus(self.main_window())
        self.xdotool("key", "F3")
        time.sleep(0.3)
        self.clear_boxes()

    def quit(self):
        self.clear_boxes()
        self.focus(self.main_window())
        self.xdotool("key", "Escape")
        # The notices of the run come at a quit the user chose.
        deadline = time.monotonic() + 20
        while self.velk.poll() is None and time.monotonic() < deadline:
            if self.box():
                self.answer_box()
            time.sleep(0.05)
        if self.velk.wait(timeout=1) != 0:
            fail(f"{self.name}: velk ended with {self.velk.returncode}")
        self.velk = None

    def holds_journal(self):
        """velk has the file open that stands at the journal's path (it took in what came)."""
        try:
            named = os.stat(self.journal)
        except OSError:
            return False
        fds = f"/proc/{self.velk.pid}/fd"
        for fd in os.listdir(fds):
            try:
                held = os.stat(os.path.join(fds, fd))
            except OSError:
                continue
            if (held.st_dev, held.st_ino) == (named.st_dev, named.st_ino):
                return True
        return False

    def tool(self, *arguments, passwords=()):
        """velk-tool with the passwords on descriptors 3, 4, ... as the arguments name them."""
        pipes = []
        for password in passwords:
            read, write = os.pipe()
            os.write(write, (password + "\n").encode())
            os.close(write)
            pipes.append(read)
        descriptors = {f"{{{i}}}": str(fd) for i, fd in enumerate(pipes)}
        command = [VELK_TOOL] + [descriptors.get(a, a) for a in arguments]
        result = subprocess.run(command, pass_fds=pipes, capture_output=True, text=True, cwd=self.folder,
                                env=dict(os.environ, XDG_DATA_HOME=self.data, HOME=self.root))
        for fd in pipes:
            os.close(fd)
        with open(os.path.join(self.root, "velk-tool.log"), "a") as log:
            log.write(f"$ {' '.join(arguments)}\n{result.stdout}{result.stderr}exit {result.returncode}\n")
        if result.returncode != 0:
            fail(f"{self.name}: velk-tool {arguments[0]} ended with {result.returncode}: {result.stderr}")
        return result.stdout

    def dump(self):
        print(f"--- {self.name}: {sorted(self.files())}")
        for log in ("velk.log", "velk-tool.log"):
            path = os.path.join(self.root, log)
            if os.path.exists(path):
                print(f"--- {self.name} {log}:\n" + open(path, errors="replace").read()[-3000:])


def synced():
    """The two folders alike, both instances idle with nothing to pull, and still so a moment later."""
    def alike():
        return A.files() == B.files() and A.idle() and B.idle()
    for _ in range(3):
        wait_for("the two folders to be alike", alike, timeout=60, every=0.1)
        time.sleep(0.5)  # longer than nothing: a change just made shows within the watcher's second
    if not alike():
        synced()


def settled(*sides):
    """Synced, and each running velk on the file now at the journal's path."""
    synced()
    for side in sides:
        wait_for(f"{side.name}: velk to take in the new version", side.holds_journal, timeout=10)


def journal_texts(side, password):
    out = side.tool("export", "--format", "json", "--password-fd", "{0}", JOURNAL, passwords=(password,))
    return [day["text"] for day in json.loads(out)]


SIDES = []
try:
    A, B = Side("A"), Side("B")
    SIDES.extend([A, B])
    A.configure(B)
    B.configure(A)
    A.start_syncthing()
    B.start_syncthing()
    wait_for("both instances to answer", lambda: A.api_or_none("/rest/system/ping") and
             B.api_or_none("/rest/system/ping"))
    wait_for("the two to connect",
             lambda: (A.api("/rest/system/connections")["connections"].get(B.device, {}).get("connected")),
             timeout=60, every=0.2)

    phase("connected")
    # A new journal on A, synced to B; velk open on both sides.
    A.start_velk(PASSWORD, new=True)
    A.type("A1 The lake lay still in the morning.")
    A.save()
    synced()
    B.start_velk(PASSWORD)

    phase("taking turns")
    # Taking turns: each side takes in the other's text, and no conflict.
    B.type("B1 A heron stood in the reeds.")
    B.save()
    settled(A)
    A.type("A2 We walked around the north shore.")
    A.save()
    settled(B)
    B.type("B2 The path was muddy after the rain.")
    time.sleep(5.5)  # B's autosave, after five seconds without typing
    settled(A)
    if A.copies():
        fail(f"taking turns made conflict copies: {A.copies()}")

    phase("both typing at once")
    # Both typing at once, saved at once.
    A.type("A3 Anna found a feather by the boathouse.")
    B.type("B3 Somebody had left a red kayak on the beach.")
    A.save()
    B.save()
    settled(A, B)

    phase("an autosave and an Esc at once")
    # An autosave on A and an Esc on B at the same moment.
    A.type("A4 The wind turned cold towards noon.")
    B.type("B4 We ate our bread on the jetty.")
    time.sleep(5.0)
    B.quit()
    settled(A)

    phase("B offline")
    # B offline for a while: both write; B's velk, started meanwhile,
    # offers to fold in the copies it finds, and does.
    B.api(f"/rest/system/pause?device={A.device}", method="POST")
    A.save()
    A.type("A5 In the afternoon the sun came back.")
    A.save()
    B.start_velk(PASSWORD)
    B.fold_if_offered()
    B.type("B5 I wrote this while the other computer was away.")
    B.save()
    B.api(f"/rest/system/resume?device={A.device}", method="POST")
    settled(A, B)

    phase("a rekey on A")
    # A rekey on A: B's velk finds a journal under another password, goes on
    # in a whole copy of its own beside it, and says so at its quit.
    A.quit()
    A.tool("rekey", "--password-fd", "{0}", "--new-password-fd", "{1}", JOURNAL, passwords=(PASSWORD, NEW_PASSWORD))
    before = set(B.copies())
    synced()
    wait_for("B: velk to go on in a copy of its own",
             lambda: any(".db.conflict-" in name for name in set(B.copies()) - before), timeout=15)
    B.type("B6 The old password still opens this copy.")
    B.save()
    B.quit()
    synced()

    phase("velk-tool merge")
    # velk-tool merge on A, without --remove-merged and then with it: the
    # copies under the old password are folded in, then removed.
    copies = A.copies()
    A.tool("merge", "--password-fd", "{0}", "--other-password-fd", "{1}", JOURNAL, *copies,
           passwords=(NEW_PASSWORD, PASSWORD))
    if A.copies() != copies:
        fail("merge without --remove-merged removed copies")
    A.tool("merge", "--remove-merged", "--password-fd", "{0}", "--other-password-fd", "{1}", JOURNAL, *copies,
           passwords=(NEW_PASSWORD, PASSWORD))
    synced()
    if A.copies():
        fail(f"merge --remove-merged left copies: {A.copies()}")

    phase("both typing at once, under the new password")
    # Under the new password, both typing at once again.
    A.start_velk(NEW_PASSWORD)
    B.start_velk(NEW_PASSWORD)
    A.type("A6 Evening, and the lake was grey.")
    B.type("B7 We lit the stove at home.")
    A.save()
    B.save()
    settled(A, B)
    A.quit()
    B.quit()
    synced()

    phase("the fold velk offers")
    # The fold velk offers as it starts, on each side in turn.
    for side in (A, B):
        side.start_velk(NEW_PASSWORD)
        side.fold_if_offered()
        side.quit()
        synced()

    phase("done")
    for side in (A, B):
        if side.copies():
            fail(f"conflict copies left on {side.name}: {side.copies()}")
    if A.files() != B.files():
        fail("the two sides differ")
    texts = "\n".join(journal_texts(A, NEW_PASSWORD))
    for sentence in typed:
        if texts.count(sentence) != 1:
            fail(f"{sentence!r} is in the journal {texts.count(sentence)} times:\n{texts}")
    os.makedirs(OUTPUT, exist_ok=True)
    with open(os.path.join(OUTPUT, "journal.txt"), "w") as out:
        out.write(texts)
    print(f"PASS: {len(typed)} sentences, each once")
finally:
    for process in reversed(processes):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
    for process in processes:
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if not os.environ.get("VELK_KEEP_SCRATCH"):
        shutil.rmtree(work, ignore_errors=True)
