"""talvorin-sweep: runs the talvorin video-mode test once per mode, judges every
picture against its model and writes a report; `collect`, `matrix`, `compare`
and `junit` work on the reports users send. Run it as `python3 -m talvorin_sweep`."""

VERSION = "1.47"


class Refusal(Exception):
    """The sweep cannot start or go on; the message says why, the status is 2."""
