#!/usr/bin/python3
"""Reports from outside: the one way the sweep reads a report it did not write
itself (--baseline, --rerun, collect), and the one way it shows what they name.

    load(source) -> Report(document, where, member)
        source: a report folder, its .tar.gz (.tgz, .tar) or a report.json.
        The report is read within the limits below and checked against
        report.schema.json before the caller sees it; anything else raises
        Unusable, whose text is one line naming the source and what is wrong.
    read(source) -> the same, read within the limits but not yet checked
    check(report) -> the report, once its format, its count of modes and the schema allow it
    shown(text) -> text with control characters escaped (ESC, CR, C1, DEL, ...)
        for every message that names something that came from outside

Limits (a sweep of the 31 default modes writes a report.json of 30 to 45 kB
and an archive of some 2 MB and 160 members that unpacks to 1.2 times its size;
a real sweep has tens to a few thousand modes):
    MAX_REPORT     16 MiB   report.json's size, in a folder, a file or an archive
    MAX_MODES      10,000   modes in one report
    MAX_HEADER     64 KiB   one long-name, long-link or pax header in an archive
    MAX_MEMBERS    250,000  archive members read
    EXPANSION_*    64 MiB plus 32 times the archive's size: what an archive may
                   unpack to before its report.json
Checking against the schema with jsonschema takes some 26 ms for the 31
default modes and about 0.45 ms a mode beyond (4.4 s for 10,000). Where
python3-fastjsonschema is installed, the schema is also compiled to Python
(said in draft 7 terms by draft7() below, in 0.1 s) and a report it passes is
taken in some 1.2 ms (1.8 ms with waited runs); a report it does not pass goes
to jsonschema, which has the last word and says what is wrong. Every refusal
of a crafted bundle comes within a second.

An archive is read as a stream by the tar reader here, never through
tarfile (which holds every header and trusts their sizes): its headers are
walked and only report.json's bytes kept; nothing is extracted or followed.
The report is the first regular report.json at the top or one folder down.
"""
import collections
import functools
import gzip
import json
import math
import os
import re
import stat
import zlib

import jsonschema

try:
    import fastjsonschema
except ImportError:  # the compiled engine only speeds the check up
    fastjsonschema = None

from .records import FORMAT, FORMAT_VERSION

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "report.schema.json")
# The environment's definitions live apart, so that where a sweep ran can grow on its own.
ENVIRONMENT_SCHEMA = os.path.join(HERE, "environment.schema.json")

MAX_REPORT = 16 << 20
MAX_MODES = 10000
MAX_HEADER = 64 << 10
MAX_MEMBERS = 250000
EXPANSION_BASE, EXPANSION_RATIO = 64 << 20, 32
# A real report's integers are statuses, ticks and pixel counts: 20 digits is past any of them.
MAX_DIGITS = 20
# What a message quotes of a value or a schema error from outside.
QUOTE = 160

BLOCK = 512
CHUNK = 1 << 20

Report = collections.namedtuple("Report", "document where member")


class Unusable(Exception):
    """A report that cannot be used; str() is one line, already shown() safe."""


def shown(text):
    """`text` with every character that is not printable escaped: terminal escapes,
    CR, C1 controls, DEL, bidirectional overrides; letters of any script stay."""
    text = str(text)
    if text.isprintable():
        return text
    out = []
    for c in text:
        code = ord(c)
        if c.isprintable():
            out.append(c)
        elif 0xDC80 <= code <= 0xDCFF:
            # A byte of a file name that was not UTF-8, as Python carries it.
            out.append("\\x%02x" % (code - 0xDC00))
        else:
            out.append("\\x%02x" % code if code < 0x100 else "\\u%04x" % code if code < 0x10000 else "\\U%08x" % code)
    return "".join(out)


def _quote(value):
    text = shown(value if isinstance(value, str) else repr(value))
    return text if len(text) <= QUOTE else text[:QUOTE - 3] + "..."


# ---------------------------------------------------------------- archives

def member_name(name):
    """An archive member's name without the "./" or "/" that some tar commands put first."""
    name = name.lstrip("/")
    while name.startswith("./"):
        name = name[2:].lstrip("/")
    return name


def _number(field):
    """A tar header's number: octal text, or big-endian binary when the first bit is set."""
    if field[0] & 0x80:
        if field[0] == 0xFF:
            raise ValueError("a negative number")
        return int.from_bytes(bytes([field[0] & 0x7F]) + field[1:], "big")
    text = field.split(b"\0", 1)[0].strip(b" ")
    return int(text, 8) if text else 0


def _checksum_fits(header):
    stored = _number(header[148:156])
    blank = header[:148] + b" " * 8 + header[156:]
    # Some old tar programs summed the bytes as signed.
    return stored == sum(blank) or stored == sum(b - 256 if b > 127 else b for b in blank)


def _pax(data, where):
    """The records of a pax header ("LENGTH KEY=VALUE\\n" each) by key."""
    pos, records = 0, {}
    while pos < len(data) and data[pos:pos + 1] != b"\0":
        space = data.find(b" ", pos, pos + 20)
        length = int(data[pos:space]) if space > pos and data[pos:space].isdigit() else 0
        record = data[space + 1:pos + length]
        if length <= 0 or pos + length > len(data) or not record.endswith(b"\n") or b"=" not in record:
            raise Unusable("%s holds a damaged pax header" % where)
        key, _, value = record[:-1].partition(b"=")
        records[key] = value
        pos += length
    return records


class _Stream:
    """The archive's bytes as they unpack, counted against the expansion limit."""

    def __init__(self, f, where, limit):
        self.f, self.where, self.limit, self.left = f, where, limit, limit

    def spend(self, size):
        if size > self.left:
            raise Unusable("%s unpacks to more than %d MiB before its report.json; a sweep's archive does not"
                           % (self.where, self.limit >> 20))

    def read(self, size, exact=True):
        self.spend(size)
        data = self.f.read(size)
        self.left -= len(data)
        if exact and len(data) < size:
            raise Unusable("%s ends inside a member" % self.where)
        return data

    def skip(self, size):
        # A member larger than what is left is refused before it is unpacked.
        self.spend(size)
        while size > 0:
            size -= len(self.read(min(size, CHUNK)))


def _padded(size):
    return -(-size // BLOCK) * BLOCK


def _from_tar(stream, where):
    long_name, pax = None, {}
    members = 0
    while True:
        header = stream.read(BLOCK, exact=False)
        if len(header) < BLOCK or header == bytes(BLOCK):
            raise Unusable("%s holds no report.json" % where)
        try:
            if not _checksum_fits(header):
                raise ValueError
            size = _number(header[124:136])
        except ValueError:
            raise Unusable("%s is not a tar archive (a damaged header after %d members)" % (where, members)) from None
        kind = header[156:157]
        if kind in (b"L", b"K", b"x", b"g", b"X"):
            # Not a member but the name or attributes of the next one: held whole, so bounded.
            if size > MAX_HEADER:
                raise Unusable("%s has an archive header of %d bytes; a header holds at most %d KiB"
                               % (where, size, MAX_HEADER >> 10))
            data = stream.read(_padded(size))[:size]
            if kind == b"L":
                long_name = data.split(b"\0", 1)[0]
            elif kind in (b"x", b"X"):
                pax = _pax(data, where)
            continue
        members += 1
        if members > MAX_MEMBERS:
            raise Unusable("%s holds more than %d members; a sweep's archive does not" % (where, MAX_MEMBERS))
        name = pax.get(b"path") or long_name
        if b"size" in pax:
            # Past 8 GiB the header's field cannot hold the size; the pax record does.
            if not (pax[b"size"].isdigit() and len(pax[b"size"]) <= MAX_DIGITS):
                raise Unusable("%s holds a damaged pax header" % where)
            size = int(pax[b"size"])
        if name is None:
            name = header[:100].split(b"\0", 1)[0]
            # POSIX ustar puts a prefix before the name; GNU's older layout keeps times there.
            if header[257:263] == b"ustar\0" and header[345:346] != b"\0":
                name = header[345:500].split(b"\0", 1)[0] + b"/" + name
        long_name, pax = None, {}
        name = member_name(name.decode("utf-8", "surrogateescape"))
        if kind in (b"0", b"\0", b"7") and name.rpartition("/")[2] == "report.json" and name.count("/") <= 1:
            if size > MAX_REPORT:
                raise Unusable("%s: its report.json is %d bytes, more than the %d MiB a report may have"
                               % (where, size, MAX_REPORT >> 20))
            return stream.read(_padded(size))[:size], name
        if kind == b"S":
            # Old GNU sparse members carry headers of their own after this one.
            raise Unusable("%s holds a sparse member, which a sweep's archive never does" % where)
        # Links, devices, folders and FIFOs have no data, whatever their size says.
        stream.skip(0 if kind in (b"1", b"2", b"3", b"4", b"5", b"6") else _padded(size))


def _from_archive(path, where):
    try:
        with open(path, "rb") as raw:
            limit = EXPANSION_BASE + EXPANSION_RATIO * os.fstat(raw.fileno()).st_size
            packed = raw.read(2) == b"\x1f\x8b"
            raw.seek(0)
            f = gzip.GzipFile(fileobj=raw, mode="rb") if packed else raw
            return _from_tar(_Stream(f, where, limit), where)
    except (OSError, EOFError, zlib.error) as e:
        raise Unusable("cannot read the archive %s: %s" % (where, shown(getattr(e, "strerror", None) or e))) from None


# ---------------------------------------------------------------- reading

class _Refused(Exception):
    pass


def _integer(text):
    if len(text.lstrip("-")) > MAX_DIGITS:
        raise _Refused("a number of %d digits" % len(text))
    return int(text)


def _float(text):
    value = float(text)
    if not math.isfinite(value):
        raise _Refused("the number %s, beyond what a report holds" % _quote(text))
    return value


def _constant(name):
    raise _Refused("%s, which is not a JSON number" % name)


def _parse(data, where):
    """The document in `data`, or Unusable: numbers past 20 digits or past a float, NaN and
    nesting past the interpreter's stack are refused, not carried on."""
    try:
        doc = json.loads(data, parse_int=_integer, parse_float=_float, parse_constant=_constant)
    except _Refused as e:
        raise Unusable("%s holds %s" % (where, e)) from None
    except RecursionError:
        raise Unusable("%s nests deeper than any report" % where) from None
    except (ValueError, UnicodeDecodeError) as e:
        raise Unusable("%s is not JSON: %s" % (where, _quote(str(e)))) from None
    return doc


def _from_file(path, where):
    # Not blocking: a FIFO named report.json must not hold the reader.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as e:
        raise Unusable("cannot read %s: %s" % (where, shown(e.strerror))) from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Unusable("%s is not a regular file" % where)
        try:
            data = f.read(MAX_REPORT + 1)
        except OSError as e:
            raise Unusable("cannot read %s: %s" % (where, shown(e.strerror))) from None
    if len(data) > MAX_REPORT:
        raise Unusable("%s is larger than the %d MiB a report may have" % (where, MAX_REPORT >> 20))
    return data


def read(source):
    """The Report at `source` (a folder, an archive or a report.json), read within the limits."""
    where = shown(source)
    path = os.path.join(source, "report.json") if os.path.isdir(source) else source
    if os.path.isfile(path) and path.endswith((".tar.gz", ".tgz", ".tar")):
        data, member = _from_archive(path, where)
        return Report(_parse(data, "%s (%s)" % (where, shown(member))), source, member)
    if not os.path.lexists(path) or os.path.isdir(path):
        raise Unusable("%s is neither a report folder, its archive nor a report.json" % shown(path))
    return Report(_parse(_from_file(path, shown(path)), shown(path)), source, None)


# ---------------------------------------------------------------- checking

def schema():
    """report.schema.json with the environment's definitions joined to its own."""
    with open(SCHEMA) as f:
        whole = json.load(f)
    with open(ENVIRONMENT_SCHEMA) as f:
        whole["$defs"].update(json.load(f)["$defs"])
    return whole


@functools.lru_cache(maxsize=None)
def validator():
    return jsonschema.Draft202012Validator(schema(), format_checker=jsonschema.FormatChecker())


class Untranslatable(ValueError):
    pass


# Keywords whose meaning draft 7 shares with 2020-12, by what their values are.
_SCHEMA_LISTS = ("allOf", "anyOf", "oneOf")
_SCHEMA_MAPS = ("properties", "patternProperties", "$defs")
_SCHEMAS = ("not", "additionalProperties", "propertyNames", "contains", "if", "then", "else")
_VALUES = ("type", "enum", "const", "required", "pattern", "minLength", "maxLength", "minimum", "maximum",
           "exclusiveMinimum", "exclusiveMaximum", "multipleOf", "minItems", "maxItems", "uniqueItems",
           "minProperties", "maxProperties", "$ref", "format")
_NOTES = ("description", "title", "default", "examples", "$comment", "$schema", "$id")


def _target(root, ref):
    if not ref.startswith("#/"):
        raise Untranslatable("the reference %s leaves the schema" % ref)
    node = root
    for part in ref[2:].split("/"):
        node = node[part.replace("~1", "/").replace("~0", "~")]
    return node


def _kind(root, node):
    """The one JSON type `node` demands (through a $ref too), or None."""
    if isinstance(node, dict) and "$ref" in node and "type" not in node:
        node = _target(root, node["$ref"])
    kind = node.get("type") if isinstance(node, dict) else None
    return kind if isinstance(kind, str) else None


def _named(root, node, seen=()):
    """The property names `node` evaluates itself and through its $ref and allOf, for an
    unevaluatedProperties that draft 7 can only say as additionalProperties."""
    if any(k in node for k in ("patternProperties", "additionalProperties", "anyOf", "oneOf", "if", "not",
                               "unevaluatedProperties")) and seen:
        raise Untranslatable("properties evaluated in a way additionalProperties cannot say")
    names = set(node.get("properties", ()))
    ref = node.get("$ref")
    if ref is not None:
        if ref in seen:
            raise Untranslatable("a reference to itself")
        names |= _named(root, _target(root, ref), seen + (ref,))
    for part in node.get("allOf", ()):
        names |= _named(root, part, seen + ("allOf",))
    return names


def _translated(root, node, formats):
    if isinstance(node, bool):
        return node
    if not isinstance(node, dict):
        raise Untranslatable("a schema that is not an object")
    out = {}
    for key, value in node.items():
        if key in _SCHEMA_LISTS:
            out[key] = [_translated(root, v, formats) for v in value]
        elif key in _SCHEMA_MAPS:
            out["definitions" if key == "$defs" else key] = {k: _translated(root, v, formats) for k, v in value.items()}
        elif key in _SCHEMAS:
            out[key] = _translated(root, value, formats)
        elif key == "items" and not isinstance(value, list):
            out[key] = _translated(root, value, formats)
        elif key == "format":
            # Kept only where jsonschema checks it too, so both engines mean the same.
            if value in formats:
                out[key] = value
        elif key == "$ref":
            if not value.startswith("#/"):
                raise Untranslatable("the reference %s leaves the schema" % value)
            out[key] = value.replace("#/$defs/", "#/definitions/", 1)
        elif key in _VALUES:
            out[key] = value
        elif key == "unevaluatedProperties" and value is False:
            pass
        elif key not in _NOTES:
            raise Untranslatable("the keyword %s" % key)
    out.pop("$schema", None)
    out.pop("$id", None)
    # The compiled engine tries every branch of a oneOf and pays an exception for each that fails.
    # Branches of distinct types cannot both hold, so anyOf means the same, tried the likely one first.
    if "oneOf" in out:
        kinds = [_kind(root, branch) for branch in node["oneOf"]]
        if None not in kinds and len(set(kinds)) == len(kinds) and not {"integer", "number"} <= set(kinds):
            out["anyOf"] = sorted(out.pop("oneOf"), key=lambda branch: branch == {"type": "null"})
    # Likewise a "not" that holds for nearly every string: said as a pattern with a lookahead.
    negated = out.get("not")
    if node.get("type") == "string" and isinstance(negated, dict) and len(negated) == 1 and "pattern" not in out:
        if "pattern" in negated:
            out["pattern"] = r"\A(?![\s\S]*?(?:%s))" % negated["pattern"]
            del out["not"]
        elif "enum" in negated and all(isinstance(v, str) for v in negated["enum"]):
            out["pattern"] = r"\A(?!(?:%s)\Z)" % "|".join(re.escape(v) for v in negated["enum"])
            del out["not"]
    if node.get("unevaluatedProperties") is False:
        properties = out.setdefault("properties", {})
        for name in _named(root, node):
            properties.setdefault(name, True)
        out["additionalProperties"] = False
    # Draft 7 ignores whatever stands beside a $ref; under allOf it all counts, as in 2020-12.
    if "$ref" in out and len(out) > 1:
        out.setdefault("allOf", []).insert(0, {"$ref": out.pop("$ref")})
    return out


def draft7(whole=None):
    """The joined schema said in draft 7 terms with the same meaning, for the compiled
    engine; Untranslatable where a keyword has no equal there."""
    whole = schema() if whole is None else whole
    formats = set(jsonschema.FormatChecker().checkers)
    out = _translated(whole, whole, formats)
    out["$schema"] = "http://json-schema.org/draft-07/schema#"
    return out


@functools.lru_cache(maxsize=None)
def fast_validator():
    """The schema compiled to Python, or None without python3-fastjsonschema or where the
    schema says what draft 7 cannot."""
    if fastjsonschema is None:
        return None
    try:
        return fastjsonschema.compile(draft7())
    except (Untranslatable, KeyError, fastjsonschema.JsonSchemaDefinitionException):
        return None


def fits_fast(doc):
    """True when the compiled engine passes `doc`; False when it does not or is not there."""
    fast = fast_validator()
    if fast is None:
        return False
    try:
        fast(doc)
    except Exception:  # noqa: BLE001 - any doubt goes to jsonschema, which decides
        return False
    return True


def check(report):
    """`report` once it is a sweep report of this format, of at most MAX_MODES modes, that fits the schema."""
    doc, where = report.document, shown(report.where)
    if not isinstance(doc, dict) or not isinstance(doc.get("modes"), list):
        raise Unusable("%s is not a sweep report" % where)
    fmt = doc.get("format") if isinstance(doc.get("format"), dict) else {}
    if fmt.get("name") != FORMAT or fmt.get("version") != FORMAT_VERSION:
        raise Unusable("%s is a report of format %s %s; this sweep reads %s %d" % (
            where, _quote(fmt.get("name")), _quote(fmt.get("version")), FORMAT, FORMAT_VERSION))
    if len(doc["modes"]) > MAX_MODES:
        raise Unusable("%s has %d modes, more than the %d a report may have" % (where, len(doc["modes"]), MAX_MODES))
    if fits_fast(doc):
        return report
    # The first error says enough, and finding every one in a large report would take long.
    try:
        error = next(validator().iter_errors(doc), None)
    except RecursionError:
        raise Unusable("%s nests deeper than any report" % where) from None
    if error is not None:
        place = "/".join(str(p) for p in error.absolute_path) or "the top"
        raise Unusable("%s does not fit the report's schema at %s: %s" % (where, _quote(place), _quote(error.message)))
    return report


def load(source):
    """The checked Report at `source`; Unusable when it cannot be used."""
    return check(read(source))
