"""The sweep on a Wayland desktop: a private weston nested in a private Xvfb, with
XWayland, and what the compositor shows, read through its own screenshot protocol
(XWayland's root window holds no pixels, so an X grab sees nothing of the tool).

The capture speaks the Wayland wire protocol itself over the compositor's socket:
weston 10 offers weston_screenshooter, weston 12 and later weston_capture_v1; both
only to clients of a weston started with --debug. The pixels come back as a
xserver.Grab, its padding byte (which the renderer leaves 0 and a PNG would read as
alpha) outside every mask, so the picture is opaque.
"""
import array
import mmap
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

from . import xserver

__all__ = ["WestonError", "Weston", "Session", "start", "attach", "capture", "version", "capture_run",
           "capture_native", "PANEL"]

SOCKET = "talvorin-weston"
# What weston says once XWayland's sockets are open; XWayland itself starts at the first X client.
LISTENING = re.compile(r"xserver listening on display (:\d+)")
# Channel masks of a 32-bit little-endian xRGB pixel, the padding byte in none of them.
XRGB_MASKS = (0xFF0000, 0xFF00, 0xFF)
XBGR_MASKS = (0xFF, 0xFF00, 0xFF0000)
# How far the compositor's pointer reaches from its hot spot, any way: it is drawn over the picture,
# where SDL warps it (the window's middle) or wherever it was.
POINTER = 32
# The desktop shell's panel along the output's top edge (its height with no configuration),
# drawn above every window, a full-screen one of XWayland included.
PANEL = 32


class WestonError(Exception):
    """weston cannot be started, reached or captured as asked."""


# ---------------------------------------------------------------- the compositor

class Weston:
    """A running private weston: its Xvfb, its process group, its runtime folder, the Wayland
    socket's name and the X display XWayland answers on."""

    def __init__(self, xvfb, proc, runtime, log, width, height):
        self.xvfb = xvfb
        self.proc = proc
        self.runtime = runtime
        self.log = log
        self.socket = SOCKET
        self.display = None
        self.size = (width, height)

    @property
    def socket_path(self):
        return os.path.join(self.runtime, self.socket)

    def environment(self, native=False):
        return client_environment(self, native, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)

    def log_text(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        """Ends weston and every process of its group (XWayland, its shell's clients), then its
        Xvfb, and removes what they leave: the X lock and socket of a weston that had to be
        killed, and the runtime folder."""
        group = self.proc.pid
        _signal_group(group, signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            _signal_group(group, signal.SIGKILL)
            self.proc.wait()
        # XWayland and the shell's clients go with weston; any that lingers is not waited for long.
        deadline = time.monotonic() + 2
        while _group_alive(group) and time.monotonic() < deadline:
            time.sleep(0.02)
        _signal_group(group, signal.SIGKILL)
        if self.display:
            _remove_x_leftovers(self.display, group)
        self.xvfb.stop()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Session:
    """A user's own Wayland session: its socket and its XWayland display, neither ours to stop.
    Its output's size is what its first capture shows."""

    def __init__(self, socket_path, display):
        self.socket_path = socket_path
        self.display = display
        self._size = None

    @property
    def size(self):
        if self._size is None:
            shown = capture(self)
            self._size = (shown.width, shown.height)
        return self._size

    def environment(self, native=False):
        return client_environment(self, native, WAYLAND_DISPLAY=self.socket_path)

    def stop(self):
        pass


def client_environment(compositor, native, **wayland):
    """What a client of `compositor` runs with: natively on Wayland, or through XWayland."""
    if native:
        return dict(wayland, SDL_VIDEODRIVER="wayland")
    return dict(wayland, DISPLAY=compositor.display)


def attach(environ=None):
    """The Session of the caller's WAYLAND_DISPLAY, or None when there is none."""
    environ = os.environ if environ is None else environ
    name = environ.get("WAYLAND_DISPLAY", "")
    if not name:
        return None
    path = name if os.path.isabs(name) else os.path.join(environ.get("XDG_RUNTIME_DIR", ""), name)
    return Session(path, environ.get("DISPLAY", ""))


def _signal_group(group, signum):
    try:
        os.killpg(group, signum)
    except (ProcessLookupError, PermissionError):
        pass


def _group_alive(group):
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def _remove_x_leftovers(display, pid):
    """The lock and sockets of XWayland's display when the lock still names weston: a weston
    killed leaves them, and no later server could take the number while they stay."""
    number = display.lstrip(":")
    lock = "/tmp/.X%s-lock" % number
    try:
        with open(lock) as f:
            owner = int(f.read().strip() or 0)
    except (OSError, ValueError):
        return
    if owner != pid:
        return
    for path in ("/tmp/.X11-unix/X%s" % number, lock):
        try:
            os.unlink(path)
        except OSError:
            pass


def start(width=1024, height=768, timeout=30):
    """A private weston of one width x height output, nested in a private Xvfb of that size, with
    XWayland; returns once both the Wayland socket and XWayland answer. Raises WestonError."""
    for program in ("weston", "Xwayland"):
        if shutil.which(program) is None:
            raise WestonError("%s is not installed (Debian: %s)" % (program, program.lower()))
    deadline = time.monotonic() + timeout
    try:
        xvfb = xserver.start_private(width, height, 24, timeout)
    except xserver.XError as e:
        raise WestonError(str(e)) from None
    # Mode 0700, as a session's runtime folder: weston refuses others.
    runtime = tempfile.mkdtemp(prefix="talvorin-weston-")
    log = os.path.join(runtime, "weston.log")
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY")}
    env.update(DISPLAY=xvfb.display, XDG_RUNTIME_DIR=runtime)
    argv = ["weston", "--backend=x11-backend.so", "--xwayland", "--idle-time=0", "--no-config",
            "--socket=%s" % SOCKET, "--width=%d" % width, "--height=%d" % height,
            # --debug: only then does weston offer its screenshot protocol to any client.
            "--debug", "--log=%s" % log]
    try:
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError as e:
        xvfb.stop()
        shutil.rmtree(runtime, ignore_errors=True)
        raise WestonError("cannot start weston: %s" % e) from None
    w = Weston(xvfb, proc, runtime, log, width, height)
    try:
        _await_start(w, deadline)
    except BaseException:
        w.stop()
        raise
    return w


def _await_start(w, deadline):
    while True:
        if w.proc.poll() is not None:
            raise WestonError("weston ended with status %d at start: %s" % (w.proc.returncode, _last_line(w)))
        if w.display is None:
            found = LISTENING.search(w.log_text())
            w.display = found.group(1) if found else None
        if w.display and os.path.exists(w.socket_path):
            break
        if time.monotonic() > deadline:
            raise WestonError("weston did not offer its Wayland socket and XWayland's display in time: %s"
                              % _last_line(w))
        time.sleep(0.05)
    # The first X client starts XWayland; its start is bounded by what is left of the time.
    ok, why = xserver.answers(w.display, max(1.0, deadline - time.monotonic()))
    if not ok:
        raise WestonError("XWayland under weston: %s" % why)
    with _Client(w.socket_path, max(1.0, deadline - time.monotonic())) as client:
        client.roundtrip()


def _last_line(w):
    lines = [line for line in w.log_text().split("\n") if line.strip()]
    return lines[-1].strip() if lines else "no log"


def version():
    """{"name": "weston", "version": ...} of the weston on the path, or None when there is none."""
    try:
        out = subprocess.run(["weston", "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=10).stdout.decode("utf-8", "replace")
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r"weston (\S+)", out)
    return {"name": "weston", "version": found.group(1) if found else None}


# ---------------------------------------------------------------- the wire

def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _read_string(payload, at):
    size = struct.unpack_from("<I", payload, at)[0]
    text = payload[at + 4:at + 4 + max(0, size - 1)].decode("utf-8", "replace")
    return text, at + 4 + size + (-size % 4)


class _Client:
    """One Wayland connection: messages out (with file descriptors), events in, every wait bounded."""

    def __init__(self, path, timeout):
        self.deadline = time.monotonic() + timeout
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            self.sock.settimeout(timeout)
            self.sock.connect(path)
        except OSError as e:
            self.sock.close()
            raise WestonError("cannot reach the compositor at %s: %s" % (path, e)) from None
        self.sock.setblocking(False)
        self.ids = 1
        self.pending = b""
        self.handlers = {1: self._display_event}
        self.globals = {}
        # The registry is object 2, which bind() speaks to.
        self.send(1, 1, struct.pack("<I", self.new(self._registry_event)))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()

    def new(self, handler):
        self.ids += 1
        self.handlers[self.ids] = handler
        return self.ids

    def send(self, obj, opcode, payload=b"", fds=()):
        message = struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        try:
            self.sock.sendmsg([message], ancillary)
        except OSError as e:
            raise WestonError("the compositor's connection broke: %s" % e) from None

    def bind(self, interface, most, handler=None):
        """A new object of the global `interface`, at its version or `most`; None when there is none."""
        if interface not in self.globals:
            return None
        name, offered = self.globals[interface]
        obj = self.new(handler)
        self.send(2, 0, struct.pack("<I", name) + _string(interface) + struct.pack("<II", min(offered, most), obj))
        return obj

    def dispatch(self, until):
        """Reads events until `until()` holds; raises WestonError when the time is up."""
        while not until():
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise WestonError("the compositor did not answer in time")
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            chunk = self.sock.recv(65536)
            if not chunk:
                raise WestonError("the compositor closed the connection")
            self.pending += chunk
            while len(self.pending) >= 8:
                obj, word = struct.unpack_from("<II", self.pending)
                size = word >> 16
                if len(self.pending) < size:
                    break
                payload, self.pending = self.pending[8:size], self.pending[size:]
                handler = self.handlers.get(obj)
                if handler is not None:
                    handler(word & 0xFFFF, payload)

    def roundtrip(self):
        done = []
        callback = self.new(lambda opcode, payload: done.append(True))
        self.send(1, 0, struct.pack("<I", callback))
        self.dispatch(lambda: done)

    def _display_event(self, opcode, payload):
        if opcode == 0:
            obj, code = struct.unpack_from("<II", payload)
            text, _ = _read_string(payload, 8)
            raise WestonError("the compositor refused a request (object %d, error %d): %s" % (obj, code, text))

    def _registry_event(self, opcode, payload):
        if opcode == 0:
            name = struct.unpack_from("<I", payload)[0]
            interface, at = _read_string(payload, 4)
            self.globals.setdefault(interface, (name, struct.unpack_from("<I", payload, at)[0]))


# wl_shm's own codes for its two first formats; every other is the DRM fourcc.
_SHM_CODES = {0x34325241: 0, 0x34325258: 1}
# DRM fourcc of the 32-bit formats read here, and their masks.
_FORMATS = {0x34325241: XRGB_MASKS, 0x34325258: XRGB_MASKS, 0x34324241: XBGR_MASKS, 0x34324258: XBGR_MASKS}
XRGB8888 = 0x34325258


def _shm_buffer(client, shm, width, height, fourcc):
    """(wl_buffer, memory file) of a width x height 32-bit buffer."""
    stride = width * 4
    fd = os.memfd_create("talvorin-capture", os.MFD_CLOEXEC)
    os.ftruncate(fd, stride * height)
    pool = client.new(None)
    client.send(shm, 0, struct.pack("<Ii", pool, stride * height), [fd])
    buffer = client.new(None)
    client.send(pool, 0, struct.pack("<IiiiiI", buffer, 0, width, height, stride, _SHM_CODES.get(fourcc, fourcc)))
    client.send(pool, 1)
    return buffer, fd


def _read_buffer(fd, width, height, masks):
    size = width * 4 * height
    with mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ) as m:
        data = bytes(m[:size])
    os.close(fd)
    return xserver.Grab(width, height, (8, 8, 8), "TrueColor", masks, 4, width * 4, "little", data)


def capture(w, timeout=10):
    """What the compositor `w` (a Weston, or the path of a Wayland socket) shows on its first
    output, as a xserver.Grab of 8-bit channels."""
    path = w if isinstance(w, str) else w.socket_path
    with _Client(path, timeout) as client:
        client.roundtrip()
        mode = {}

        def output_event(opcode, payload):
            # The current mode (flag 1) gives the size a screenshot has.
            if opcode == 1:
                flags, width, height, _refresh = struct.unpack_from("<Iiii", payload)
                if flags & 1:
                    mode["size"] = (width, height)
        output = client.bind("wl_output", 2, output_event)
        shm = client.bind("wl_shm", 1)
        if output is None or shm is None:
            raise WestonError("the compositor offers no %s" % ("wl_output" if output is None else "wl_shm"))
        if "weston_screenshooter" in client.globals:
            return _take_shot(client, output, shm, mode)
        if "weston_capture_v1" in client.globals:
            return _capture_source(client, output, shm)
        raise WestonError("the compositor offers no screenshot protocol (weston offers one when started "
                          "with --debug)")


def _take_shot(client, output, shm, mode):
    """weston 10: take_shot(output, buffer) fills a buffer of the output's size, then done."""
    client.roundtrip()
    if "size" not in mode:
        raise WestonError("the compositor's output has no current mode")
    width, height = mode["size"]
    done = []
    shooter = client.bind("weston_screenshooter", 1, lambda opcode, payload: done.append(opcode))
    buffer, fd = _shm_buffer(client, shm, width, height, XRGB8888)
    try:
        client.send(shooter, 0, struct.pack("<II", output, buffer))
        client.dispatch(lambda: done)
    except BaseException:
        os.close(fd)
        raise
    return _read_buffer(fd, width, height, XRGB_MASKS)


def _capture_source(client, output, shm):
    """weston 12 and later: a capture source of the output's frame buffer says its format and size,
    then fills a buffer of them: complete, or retry (the size changed), or failed."""
    facts, outcome = {}, []

    def source_event(opcode, payload):
        if opcode == 0:
            facts["format"] = struct.unpack_from("<I", payload)[0]
        elif opcode == 1:
            facts["size"] = struct.unpack_from("<ii", payload)
        elif opcode in (2, 3):
            outcome.append(("complete", "retry")[opcode - 2])
        elif opcode == 4:
            outcome.append("failed: %s" % (_read_string(payload, 0)[0] if len(payload) > 4 else "no reason"))
    capturer = client.bind("weston_capture_v1", 1)
    source = client.new(source_event)
    # Source 1: the output's frame buffer, what the user sees.
    client.send(capturer, 1, struct.pack("<III", output, 1, source))
    for _ in range(3):
        client.dispatch(lambda: "size" in facts and "format" in facts)
        fourcc, (width, height) = facts["format"], facts["size"]
        if fourcc not in _FORMATS:
            raise WestonError("the compositor captures in format %#x, which is not read here" % fourcc)
        buffer, fd = _shm_buffer(client, shm, width, height, fourcc)
        outcome.clear()
        try:
            client.send(source, 1, struct.pack("<I", buffer))
            client.dispatch(lambda: outcome)
        except BaseException:
            os.close(fd)
            raise
        if outcome[0] == "complete":
            return _read_buffer(fd, width, height, _FORMATS[fourcc])
        os.close(fd)
        client.send(buffer, 0)
        if outcome[0] != "retry":
            raise WestonError("the compositor's capture %s" % outcome[0])
    raise WestonError("the compositor's output kept changing while it was captured")


# ---------------------------------------------------------------- the tool's surface

def _session_windows(conn, pid):
    """(id, x, y, width, height) in X's root coordinates of every viewable window of the clients
    whose process is in the session `pid` leads."""
    pids, mask = conn.client_pids()
    bases = {base for base, p in pids.items() if xserver.session_of(p) == pid}
    return [(wid, x, y, width, height) for wid, _level, x, y, width, height in conn.windows()
            if (wid & ~mask) in bases]


def surface(conn, pid, mode, output):
    """The xserver.Window of what the output shows of the tool's picture for `mode` (width,
    height, bpp, full screen), or None when it has no window. XWayland places a window where its
    X geometry says; a full-screen window of a mode smaller than the output is a mode XWayland
    emulates: the compositor stretches it to fill the output, one factor a side."""
    width, height, _bpp, full_screen = mode
    windows = _session_windows(conn, pid)
    out_rect = (0, 0) + tuple(output)
    with conn.talking() as d:
        at = d.screen().root.query_pointer()
    if full_screen:
        # The full-screen window is at the origin; the library's other window lies under it.
        for wid, x, y, w, h in windows:
            if (x, y) == (0, 0) and (w, h) == (width, height):
                rect = out_rect if (w, h) != tuple(output) else (0, 0, w, h)
                # XWayland's pointer is in the emulated mode's pixels, the compositor's in the output's.
                pointer = (at.root_x * rect[2] // w, at.root_y * rect[3] // h)
                window = _on_output(wid, rect, out_rect, [], pointer)
                window.stretched = rect[2:] != (w, h)
                return window
    found = conn.find_window(pid)
    if found is None:
        return None
    return _on_output(found.id, found.rect, out_rect, found.covers, (at.root_x, at.root_y))


def _intersect(a, b):
    x, y = max(a[0], b[0]), max(a[1], b[1])
    return x, y, max(0, min(a[0] + a[2], b[0] + b[2]) - x), max(0, min(a[1] + a[3], b[1] + b[3]) - y)


def _on_output(wid, rect, out_rect, covers, pointer):
    shown = _intersect(rect, out_rect)
    # The compositor's own pointer may stay in the output's middle, where it starts, whatever the X
    # side says of its pointer: that one moves only once the pointer has entered an X window.
    above = [(0, 0, out_rect[2], PANEL), (pointer[0] - POINTER, pointer[1] - POINTER, 2 * POINTER, 2 * POINTER),
             (out_rect[2] // 2 - POINTER, out_rect[3] // 2 - POINTER, 2 * POINTER, 2 * POINTER)]
    covers = [c for c in covers + [_intersect(a, shown) for a in above] if c[2] and c[3]]
    return xserver.Window(wid, rect, shown, covers, 24, 0, True, False)


def capture_run(w, conn, proc, job, mode=None):
    """Into `job`, as the sweep's X capture does: the tool's surface on the compositor's output
    and the output's pixels of it; why not, in job["nocapture"]. The mode is the job's own unless
    given."""
    mode = tuple(job["asked"]) if mode is None else mode
    try:
        window = surface(conn, proc.pid, mode, w.size)
        if window is None:
            job["nocapture"] = "no window of the tool's process is on the screen"
            return
        job["capture"] = {"window": window, "grab": settled(w, window.shown), "screen": w.size}
        if getattr(window, "stretched", False):
            # Stretched to the whole output, one factor a side: the judge is told, not left to find it.
            job["capture"]["picture"] = (0, 0) + tuple(window.rect[2:])
    except (WestonError, xserver.XError) as e:
        job["nocapture"] = "capturing the compositor's output failed: %s" % e


# XWayland hands the compositor a picture a frame or more after the X server has it, and applies
# an emulated mode's scaling later still: a capture counts once the output has stayed the same for
# STILL seconds, waited for at most SETTLE.
STILL = 0.25
SETTLE = 3.0


def settled(w, rect):
    """The part `rect` of the output once it stays the same for STILL seconds."""
    last, since = crop(capture(w), rect), time.monotonic()
    deadline = since + SETTLE
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = crop(capture(w), rect)
        if now.data != last.data:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= STILL:
            return now
    raise WestonError("the compositor's picture of the tool kept changing for %g s" % SETTLE)


def capture_native(w, conn, proc, job, mode=None):
    """Into `job`: a native Wayland client's full-screen surface, which covers the output (the
    library scales the picture inside it). A native window's place is the compositor's alone and
    no protocol tells a client where it is, so a window is not captured."""
    mode = tuple(job["asked"]) if mode is None else mode
    if not mode[3]:
        job["nocapture"] = ("the place of a native Wayland window on the output is known only to the "
                            "compositor; natively, only full-screen modes are judged")
        return
    try:
        rect = (0, 0) + tuple(w.size)
        # SDL warps the pointer to the middle of its window, and the compositor draws it there.
        middle = (rect[2] // 2 - POINTER, rect[3] // 2 - POINTER, 2 * POINTER, 2 * POINTER)
        window = xserver.Window(0, rect, rect, [(0, 0, rect[2], PANEL), middle], 24, 0, True, False)
        job["capture"] = {"window": window, "grab": settled(w, rect), "screen": w.size}
    except WestonError as e:
        job["nocapture"] = "capturing the compositor's output failed: %s" % e


def crop(grab, rect):
    """The part (x, y, width, height) of a capture of the whole output."""
    x, y, width, height = rect
    rows = [grab.data[(y + i) * grab.bytes_per_line + x * 4:(y + i) * grab.bytes_per_line + (x + width) * 4]
            for i in range(height)]
    return xserver.Grab(width, height, grab.bits, grab.visual_class, grab.masks, 4, width * 4, grab.byteorder,
                        b"".join(rows))
