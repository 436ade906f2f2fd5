"""The X side of the sweep, scripts/run's capture, tools/xgrab.py and the tests:
a private X server, whether a display answers (with a time limit), the window
of one process found through the X-Resource extension, what of it the screen
shows, and a raw grab of the screen; the server's own process and log, and the
window manager a process's window meets.

Through python3-xlib; the PNG is written by png.py beside this file. Every
failure is an XError; a server that goes away under a connection is the
XError DisplayLost, raised by whichever request notices it first.
"""
import contextlib
import functools
import os
import re
import select
import socket
import struct
import subprocess
import threading
import time

import Xlib.display
import Xlib.error
from Xlib import X
from Xlib.protocol import request

__all__ = ["XError", "DisplayLost", "Server", "start_private", "answers", "Connection", "Grab", "Window", "widen",
           "session_of", "PRIVATE_LIMIT", "connection_lost", "server_pid", "server_log"]

# A private screen never grows beyond this; larger modes are judged on what it shows.
PRIVATE_LIMIT = (4096, 4096)


class XError(Exception):
    """The server, a window or a visual cannot be used as asked."""


class DisplayLost(XError):
    """The server went away under the connection; nothing more can be asked of it."""

    def __init__(self, display):
        super().__init__("the X display %s went away" % display)
        self.display = display


# Called (without arguments) when a connection finds its server gone, before DisplayLost is raised.
connection_lost = []


# ---------------------------------------------------------------- servers

class Server:
    """A private Xvfb in a session of its own, so a Ctrl-C meant for the caller does not end it."""

    def __init__(self, proc, display):
        self.proc = proc
        self.display = display

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            # A server ends at once; one that is stuck is not waited for long.
            try:
                self.proc.wait(2)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_private(width=1920, height=1080, depth=24, timeout=30):
    """A new Xvfb of the given screen; raises XError when it does not come up in time."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
                                 "-screen", "0", "%dx%dx%d" % (width, height, depth)],
                                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
    except OSError as e:
        os.close(read_end)
        os.close(write_end)
        raise XError("cannot start Xvfb: %s" % e) from None
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                proc.kill()
                proc.wait()
                why = proc.stderr.read().decode("latin-1", "replace").strip().split("\n")[-1:]
                raise XError("Xvfb did not report a display within %d s%s" % (
                    timeout, (": " + why[0]) if why and why[0] else ""))
            number += chunk
    finally:
        os.close(read_end)
    # Nothing reads its messages from here on; a full pipe must not stop the server.
    proc.stderr.close()
    return Server(proc, ":" + number.decode().strip())


def answers(display, timeout=5.0):
    """(True, "") when `display` accepts a client within `timeout` seconds, else (False, why)."""
    if not display:
        return False, "DISPLAY is not set"
    try:
        Connection(display, timeout).close()
    except _Silent:
        return False, "the display %s did not answer within %g s" % (display, timeout)
    except XError:
        return False, "the display %s cannot be opened" % display
    return True, ""


def session_of(pid):
    """The session id of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold blanks and parentheses; the fields after its last ')' do not.
    fields = stat[stat.rindex(b")") + 2:].split()
    return int(fields[3])


def _local_number(display):
    m = re.fullmatch(r"(?:unix)?:(\d+)(?:\.\d+)?", display or "")
    return int(m.group(1)) if m else None


def server_pid(display, timeout=5.0):
    """(pid, None) of the process that serves the local `display`, as the kernel names the peer of
    its socket; (None, why) for a display reached otherwise, or one nobody listens on."""
    number = _local_number(display)
    if number is None:
        return None, "the display %s is not one of this machine's sockets" % display
    path = "/tmp/.X11-unix/X%d" % number
    # The socket file may have been removed; servers on Linux listen on the abstract name too.
    for address in (path, "\0" + path):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(timeout)
        try:
            sock.connect(address)
            pid = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                      struct.calcsize("3i")))[0]
        except OSError:
            continue
        finally:
            sock.close()
        if pid > 0:
            return pid, None
    return None, "nothing listens on %s" % path


def _started(pid):
    """When process `pid` started, in seconds since the epoch, or None."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            ticks = int(f.read().rsplit(b")", 1)[1].split()[19])
        with open("/proc/stat") as f:
            boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    except (OSError, ValueError, IndexError, StopIteration):
        return None
    return boot + ticks / os.sysconf("SC_CLK_TCK")


def _server_home(pid):
    """Where a rootless Xorg of process `pid` keeps its log: its XDG_DATA_HOME, or its user's home."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        if env.get(b"XDG_DATA_HOME"):
            return os.path.join(os.fsdecode(env[b"XDG_DATA_HOME"]), "xorg")
        if env.get(b"HOME"):
            return os.path.join(os.fsdecode(env[b"HOME"]), ".local", "share", "xorg")
    except (OSError, ValueError):
        pass
    try:
        import pwd
        return os.path.join(pwd.getpwuid(os.stat("/proc/%d" % pid).st_uid).pw_dir, ".local", "share", "xorg")
    except (OSError, KeyError):
        return None


def server_log(pid, display):
    """(path, None) of the log the X server `pid` of `display` writes: its -logfile, or Xorg's own
    places for it; (None, why) when none of them holds a log written since the server started."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv = [os.fsdecode(a) for a in f.read().split(b"\0")]
    except OSError as e:
        return None, "the X server's command line cannot be read: %s" % e.strerror
    candidates = []
    if "-logfile" in argv[:-1]:
        given = argv[argv.index("-logfile") + 1]
        try:
            candidates.append(os.path.join(os.readlink("/proc/%d/cwd" % pid), given))
        except OSError:
            candidates.append(given)
    else:
        number = _local_number(display)
        home = _server_home(pid)
        # Named for its display, or for its process while -displayfd had not chosen one yet.
        names = ["Xorg.%d.log" % number, "Xorg.pid-%d.log" % pid]
        candidates = [os.path.join(folder, name) for folder in ("/var/log", home) if folder for name in names]
    started = _started(pid)
    for path in candidates:
        try:
            written = os.stat(path).st_mtime
        except OSError:
            continue
        # A log older than the server is an earlier server's of the same display number.
        if started is None or written >= started - 1:
            return path, None
    return None, "no log of the X server written since it started (looked at %s)" % ", ".join(candidates)


# ---------------------------------------------------------------- the connection

class _Silent(XError):
    """The server accepted the connection and did not answer it in time."""


# What the binding raises on a name it cannot use or a server it cannot reach: its own errors, and
# its sockets' (an out-of-range display number is an OverflowError of the port).
_OPEN_ERRORS = (Xlib.error.DisplayError, Xlib.error.ConnectionClosedError, Xlib.error.XauthError,
                Xlib.error.XNoAuthError, OSError, ValueError, OverflowError)


def _open(name, timeout):
    """A python-xlib display, its setup awaited at most `timeout` seconds (None: for ever). The
    binding waits for the server's first answer without a limit, so the bounded wait is a thread's:
    a display that answers after the caller gave up is closed by that thread."""
    def connect():
        try:
            return Xlib.display.Display(name or None)
        except _OPEN_ERRORS as e:
            raise XError("cannot open X display %r: %s" % (name, e)) from None
    if timeout is None:
        return connect()
    box, lock = {}, threading.Lock()

    def attempt():
        try:
            d, error = connect(), None
        except XError as e:
            d, error = None, e
        with lock:
            if box.get("abandoned"):
                if d is not None:
                    _close_quietly(d)
                return
            box["display"], box["error"] = d, error
    opener = threading.Thread(target=attempt, name="X connection to %s" % name, daemon=True)
    opener.start()
    opener.join(timeout)
    with lock:
        if "error" not in box:
            box["abandoned"] = True
            raise _Silent("the display %s did not answer within %g s" % (name, timeout))
    if box["error"] is not None:
        raise box["error"]
    return box["display"]


def _close_quietly(d):
    try:
        d.close()
    except (Xlib.error.ConnectionClosedError, OSError):
        pass


def _refused(what, error):
    """The XError for a request the server answered with an error."""
    return XError("%s: X error %d (request %d)" % (what, error.code, error.major_opcode))


def _spoken(method):
    """A method that talks to the server: a server gone raises DisplayLost."""
    @functools.wraps(method)
    def talk(self, *args, **kwargs):
        with self.talking():
            return method(self, *args, **kwargs)
    return talk


VISUAL_CLASSES = {0: "StaticGray", 1: "GrayScale", 2: "StaticColor", 3: "PseudoColor",
                  4: "TrueColor", 5: "DirectColor"}
# Visuals whose pixels are channel values, read through the masks.
CHANNEL_VISUALS = ("TrueColor", "DirectColor")
_ALL_PLANES = 0xFFFFFFFF
# What a grab asks for at once: bands of this many bytes are read fastest through the binding.
_BAND_BYTES = 2 << 20
# The kind of client id X-Resource is asked for: the local client's process id.
_PID_MASK = 1 << 1


def _bits(mask):
    if not mask:
        return 0
    shifted = mask >> ((mask & -mask).bit_length() - 1)
    if shifted & (shifted + 1):
        raise XError("channel mask %#x is not one run of bits" % mask)
    return shifted.bit_length()


def widen(value, bits, to=8):
    """A channel value of `bits` bits at `to` bits: its top bits, or its bits repeated below it."""
    if bits <= 0:
        return 0
    if bits >= to:
        return value >> (bits - to)
    out, have = 0, 0
    while have < to:
        out = (out << bits) | value
        have += bits
    return out >> (have - to)


# ---------------------------------------------------------------- grabs and windows

class Grab:
    """One grabbed rectangle of the screen. Pixels are channel values at the screen's
    precision (`bits`), read through `masks`, or through `table` (one (r, g, b) of
    `bits` each per pixel value) on a screen of colour-map indices."""

    def __init__(self, width, height, bits, visual_class, masks, bytes_per_pixel, bytes_per_line, byteorder,
                 data, table=None):
        self.width = width
        self.height = height
        self.bits = bits
        self.visual_class = visual_class
        self.masks = masks
        self.bytes_per_pixel = bytes_per_pixel
        self.bytes_per_line = bytes_per_line
        self.byteorder = byteorder
        self.data = data
        self.table = table
        self._shifts = tuple((m & -m).bit_length() - 1 if m else 0 for m in masks)

    def raw(self, x, y):
        """The pixel value as the screen holds it."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %dx%d" % (x, y, self.width, self.height))
        offset = y * self.bytes_per_line + x * self.bytes_per_pixel
        return int.from_bytes(self.data[offset:offset + self.bytes_per_pixel], self.byteorder)

    def pixel(self, x, y):
        value = self.raw(x, y)
        if self.table is not None:
            return self.table[value] if value < len(self.table) else (0, 0, 0)
        return tuple((value & m) >> s for m, s in zip(self.masks, self._shifts))

    def row(self, y):
        """Every pixel of row y, left to right, as pixel() gives them."""
        return [self.pixel(x, y) for x in range(self.width)]

    def rgb8(self, x, y):
        """pixel(x, y) widened to 8 bits a channel."""
        return tuple(widen(v, b) for v, b in zip(self.pixel(x, y), self.bits))


class Window:
    """A window as the screen shows it, in root coordinates: `rect` is its area (x, y, width,
    height); `shown` the part of it inside the screen and every ancestor; `covers` the
    rectangles of other windows stacked above it, clipped to `shown`."""

    def __init__(self, wid, rect, shown, covers, depth, colormap, map_installed, override_redirect):
        self.id = wid
        self.rect = rect
        self.shown = shown
        self.covers = covers
        self.depth = depth
        self.colormap = colormap
        self.map_installed = map_installed
        self.override_redirect = override_redirect

    def __repr__(self):
        return "<window %#x %r shown %r covered by %r>" % (self.id, self.rect, self.shown, self.covers)


def _intersect(a, b):
    x, y = max(a[0], b[0]), max(a[1], b[1])
    right, bottom = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return (x, y, max(0, right - x), max(0, bottom - y))


class _Attributes:
    """What XGetWindowAttributes gives of a window: its attributes and its geometry."""
    __slots__ = ("x", "y", "width", "height", "border_width", "depth", "c_class", "map_state", "colormap",
                 "map_installed", "override_redirect")

    def __init__(self, attributes, geometry):
        self.x, self.y = geometry.x, geometry.y
        self.width, self.height = geometry.width, geometry.height
        self.border_width, self.depth = geometry.border_width, geometry.depth
        self.c_class, self.map_state = attributes.win_class, attributes.map_state
        self.colormap, self.map_installed = attributes.colormap, attributes.map_is_installed
        self.override_redirect = attributes.override_redirect


def _resource(value):
    # The binding gives windows and colour maps as objects, or as 0 for None.
    return getattr(value, "id", value) or 0


class _Node:
    __slots__ = ("id", "parent", "x", "y", "width", "height", "attributes", "children")

    def __init__(self, wid, parent, x, y, width, height, attributes):
        self.id, self.parent, self.x, self.y = wid, parent, x, y
        self.width, self.height, self.attributes = width, height, attributes
        self.children = []


class Connection:
    """One connection to an X display (None: $DISPLAY), closed when the block ends. With a
    `timeout`, a display that does not answer within it raises XError at once."""

    def __init__(self, display_name=None, timeout=None):
        name = display_name if display_name is not None else os.environ.get("DISPLAY", "")
        self.name = name
        self.d = _open(name, timeout)
        self.screen = self.d.get_default_screen()
        self._screen = self.d.screen()
        self.root = self._screen.root.id
        self._gone = False
        self._xres = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the connection; a server already gone is no error here."""
        if self.d is not None:
            _close_quietly(self.d)
            self.d = None

    @contextlib.contextmanager
    def talking(self):
        """The binding's display (`d`) for requests of the caller's own: a server gone raises
        DisplayLost, after the connection_lost hooks, once a connection."""
        try:
            yield self.d
        except (Xlib.error.ConnectionClosedError, OSError):
            if not self._gone:
                self._gone = True
                for hook in connection_lost:
                    hook()
            raise DisplayLost(self.name) from None

    @_spoken
    def fileno(self):
        """The connection's socket, readable when the server sends something or goes away."""
        return self.d.fileno()

    @_spoken
    def look(self):
        """Reads what the server sent; a server that has gone away is noticed here, at once, and
        not at the next request."""
        while self.d.pending_events():
            self.d.next_event()

    def screen_size(self):
        return self._screen.width_in_pixels, self._screen.height_in_pixels

    def depth(self):
        return self._screen.root_depth

    def _visual(self):
        """The root window's visual type (class, masks, bits, colour-map entries)."""
        for depth in self._screen.allowed_depths:
            for visual in depth.visuals:
                if visual.visual_id == self._screen.root_visual:
                    return visual
        raise XError("the screen's root visual %#x is not among its visuals" % self._screen.root_visual)

    def describe(self):
        """The server and its screen, for the report."""
        info = self.d.display.info
        visual = self._visual()
        width, height = self.screen_size()
        return {"vendor": info.vendor, "release": info.release_number,
                "protocol": "%d.%d" % (info.protocol_major, info.protocol_minor),
                "screen": {"width": width, "height": height, "depth": self.depth(),
                           "visual": {"class": VISUAL_CLASSES.get(visual.visual_class, "TrueColor"),
                                      "id": "0x%x" % visual.visual_id, "bits_per_rgb": visual.bits_per_rgb_value,
                                      "masks": ["0x%x" % m for m in (visual.red_mask, visual.green_mask,
                                                                     visual.blue_mask)]}}}

    # ---- which client owns what

    @_spoken
    def client_pids(self):
        """{client resource base: process id} of every local client the server knows the process of,
        and the mask that maps a resource id to its client's base."""
        if not self.d.has_extension("X-Resource"):
            raise XError("the display %s has no X-Resource extension, which tells whose window is whose"
                         % self.name)
        try:
            clients = self.d.res_query_clients().clients
            mask = clients[0].resource_mask if clients else 0
            # Client 0 asks for every client; the mask names the kind of id wanted.
            ids = self.d.res_query_client_ids([{"client": 0, "mask": _PID_MASK}]).ids
        except Xlib.error.XError as e:
            raise _refused("X-Resource does not give the clients' process ids", e) from None
        pids = {}
        for v in ids:
            # Each answer begins with whose id it is and of what kind (client and mask), then the values.
            owner = next(iter(v._data.values()))
            if owner.mask & _PID_MASK and len(v.value) == 1:
                pids[owner.client & ~mask] = v.value[0]
        return pids, mask

    # ---- the window tree

    def _tree(self):
        """Every viewable window with its absolute position, children bottom to top. A level's
        requests go out together, so the tree costs two round trips a level."""
        display = self.d.display
        sw, sh = self.screen_size()
        top = _Node(self.root, None, 0, 0, sw, sh, None)
        level = [top]
        while level:
            asked = [(node, request.QueryTree(display=display, defer=True, window=node.id)) for node in level]
            children = []
            for node, tree in asked:
                try:
                    tree.reply()
                except Xlib.error.XError:
                    # Windows may vanish while we look.
                    continue
                for child in tree.children:
                    wid = _resource(child)
                    children.append((node, wid, request.GetWindowAttributes(display=display, defer=True, window=wid),
                                     request.GetGeometry(display=display, defer=True, drawable=wid)))
            level = []
            for node, wid, attributes, geometry in children:
                try:
                    attributes.reply()
                    geometry.reply()
                except Xlib.error.XError:
                    continue
                a = _Attributes(attributes, geometry)
                if a.map_state != X.IsViewable:
                    continue
                n = _Node(wid, node, node.x + a.x + a.border_width, node.y + a.y + a.border_width,
                          a.width, a.height, a)
                node.children.append(n)
                level.append(n)
        return top

    @_spoken
    def windows(self):
        """Every viewable window below the root, parents first: (id, level, x, y, width, height)."""
        out, pending = [], [(self._tree(), 0)]
        while pending:
            node, level = pending.pop(0)
            for child in node.children:
                out.append((child.id, level + 1, child.x, child.y, child.width, child.height))
                pending.append((child, level + 1))
        return out

    def _window_node(self, session, pid):
        """(the node find_window describes or None, the process's client bases, the id mask, and
        every client's process id by its base)."""
        pids, mask = self.client_pids()
        bases = {base for base, p in pids.items() if (p == pid if session is None else session_of(p) == session)}
        if not bases:
            return None, bases, mask, pids
        tree = self._tree()
        best, pending = None, [(tree, 0)]
        while pending:
            node, level = pending.pop()
            for child in node.children:
                pending.append((child, level + 1))
                a = child.attributes
                if a.c_class != X.InputOutput or (child.id & ~mask) not in bases:
                    continue
                key = (level, child.width * child.height)
                if best is None or key > best[0]:
                    best = (key, child)
        return (None if best is None else best[1]), bases, mask, pids

    @_spoken
    def find_window(self, session=None, pid=None):
        """The window that a process of `session` (or the process `pid`) draws into: its deepest
        viewable InputOutput window, the largest of those at that depth; None when it has none.
        Only those clients count, whoever else has windows on the screen."""
        node = self._window_node(session, pid)[0]
        return None if node is None else self._describe(node)

    @_spoken
    def frame_owner(self, session=None, pid=None):
        """Who made the top-level window that holds the window find_window gives: (that window's id,
        the process id of its client or None when the server does not know it) when it is another
        client's, a window manager's frame; (its id, "own") when it is the process's own, so nothing
        framed it; None when the process shows no window."""
        node, bases, mask, pids = self._window_node(session, pid)
        if node is None:
            return None
        while node.parent is not None and node.parent.parent is not None:
            node = node.parent
        base = node.id & ~mask
        if base in bases:
            return node.id, "own"
        return node.id, pids.get(base)

    @_spoken
    def wm_check(self):
        """(check window, its _NET_WM_NAME or None, the process id of its client or None) of the
        EWMH window manager the root names, or None when it names none that is alive."""
        check = self.d.intern_atom("_NET_SUPPORTING_WM_CHECK", only_if_exists=True)
        if not check:
            return None
        try:
            named = self._screen.root.get_full_property(check, X.AnyPropertyType)
            if named is None or not len(named.value):
                return None
            wid = int(named.value[0])
            window = self.d.create_resource_object("window", wid)
            # A manager that has gone leaves the root's property naming a window that is no more, or
            # that does not name itself.
            own = window.get_full_property(check, X.AnyPropertyType)
            if own is None or not len(own.value) or int(own.value[0]) != wid:
                return None
            name = window.get_full_property(self.d.intern_atom("_NET_WM_NAME"), X.AnyPropertyType)
        except Xlib.error.XError:
            return None
        text = None
        if name is not None and len(name.value):
            value = name.value
            text = (value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)).strip("\0") or None
        try:
            pids, mask = self.client_pids()
        except XError:
            pids, mask = {}, 0
        return wid, text, pids.get(wid & ~mask)

    def _describe(self, node):
        x, y = node.x, node.y
        shown = (x, y, node.width, node.height)
        covers = []
        n = node
        while n.parent is not None:
            parent = n.parent
            shown = _intersect(shown, (parent.x, parent.y, parent.width, parent.height))
            # Siblings later in the list are stacked above; any of them covers what it overlaps.
            above = parent.children[parent.children.index(n) + 1:]
            for s in above:
                if s.attributes.c_class == X.InputOutput:
                    covers.append((s.x - s.attributes.border_width, s.y - s.attributes.border_width,
                                   s.width + 2 * s.attributes.border_width, s.height + 2 * s.attributes.border_width))
            n = parent
        covers = [c for c in (_intersect(c, shown) for c in covers) if c[2] and c[3]]
        a = node.attributes
        override = False
        n = node
        while n.attributes is not None:
            override = override or bool(n.attributes.override_redirect)
            n = n.parent
        return Window(node.id, (x, y, node.width, node.height), shown, covers, a.depth, _resource(a.colormap),
                      bool(a.map_installed), override)

    @_spoken
    def window_rect(self, window_id):
        """(x, y, width, height) of a window in root coordinates."""
        try:
            geometry = request.GetGeometry(display=self.d.display, drawable=window_id)
            # Where the window's inside starts, in the root's coordinates.
            place = self._screen.root.translate_coords(window_id, 0, 0)
        except Xlib.error.XError as e:
            raise _refused("the window %#x" % window_id, e) from None
        return place.x, place.y, geometry.width, geometry.height

    # ---- pixels

    def _colour_table(self, visual):
        """(r, g, b) per pixel value through the colour map the screen has installed."""
        try:
            maps = self._screen.root.list_installed_colormaps()
            if not maps:
                raise XError("the screen has no installed colour map")
            entries = max(1, visual.colormap_entries)
            colours = maps[0].query_colors(list(range(entries)))
        except Xlib.error.XError as e:
            raise _refused("the colours of the installed map", e) from None
        bits = max(1, min(16, visual.bits_per_rgb_value))
        table = [(c.red >> (16 - bits), c.green >> (16 - bits), c.blue >> (16 - bits)) for c in colours]
        return table, (bits,) * 3

    def _layout(self, depth):
        """(bits a pixel, bits a row is padded to) of the server's images of `depth`."""
        for f in self.d.display.info.pixmap_formats:
            if f.depth == depth:
                return f.bits_per_pixel, f.scanline_pad
        raise XError("the server has no image format of depth %d" % depth)

    @_spoken
    def grab(self, x, y, width, height):
        """The rectangle (x, y, width, height) of the screen as it shows it."""
        if width <= 0 or height <= 0:
            raise XError("empty rectangle %dx%d" % (width, height))
        visual = self._visual()
        visual_class = VISUAL_CLASSES.get(visual.visual_class, "class %d" % visual.visual_class)
        sw, sh = self.screen_size()
        if x < 0 or y < 0 or x + width > sw or y + height > sh:
            raise XError("rectangle %dx%d+%d+%d is not inside the %dx%d screen" % (width, height, x, y, sw, sh))
        masks = (visual.red_mask, visual.green_mask, visual.blue_mask)
        table = None
        if visual_class == "TrueColor":
            bits = tuple(_bits(m) for m in masks)
        elif visual_class == "DirectColor":
            raise XError("the screen is DirectColor: its pixels go through a colour map per channel, "
                         "which is not read here")
        else:
            table, bits = self._colour_table(visual)
        per_pixel, pad = self._layout(self.depth())
        if per_pixel % 8:
            raise XError("%d bits per pixel in the image cannot be decoded" % per_pixel)
        bytes_per_line = (width * per_pixel + pad - 1) // pad * pad // 8
        # The binding gathers a reply by joining what each read brings, which costs the square of
        # its size: a band at a time keeps a 4096 x 4096 grab near 0.1 s instead of 6.
        rows = max(1, _BAND_BYTES // bytes_per_line)
        bands, several = [], height > rows
        if several:
            # One picture, not bands of pictures a moment apart: no other client draws meanwhile.
            self.d.grab_server()
        try:
            for top in range(y, y + height, rows):
                tall = min(rows, y + height - top)
                try:
                    band = self._screen.root.get_image(x, top, width, tall, X.ZPixmap, _ALL_PLANES).data
                except Xlib.error.XError as e:
                    raise _refused("GetImage", e) from None
                if len(band) < bytes_per_line * tall:
                    raise XError("GetImage gave %d bytes for %d rows of %d" % (len(band), tall, bytes_per_line))
                bands.append(band[:bytes_per_line * tall])
        finally:
            if several:
                self.d.ungrab_server()
                self.d.flush()
        data = bands[0] if len(bands) == 1 else b"".join(bands)
        byteorder = "little" if self.d.display.info.image_byte_order == X.LSBFirst else "big"
        return Grab(width, height, bits, visual_class, masks, per_pixel // 8, bytes_per_line, byteorder,
                    data, table)
