# The plug-in side of the Python driver's tests: the module "dispatcher" with its class
# "OrvDispatcher". It changes the co-process object without a protobuf library, by appending
# encoded fields to it (a message merges what follows it). What a hook does depends on its name.
import ctypes
import struct


def varint(n):
    out = b""
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def number(field_number, value):
    return varint(field_number << 3) + varint(value)


def entry(key, value):
    return field(1, key.encode()) + field(2, value.encode())


def set_header(name, value):
    # request (3) . set_headers (2)
    return field(3, field(2, entry(name, value)))


def read_varint(data, i):
    value = shift = 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, i


def fields(data):
    """The (number, payload) of each length-delimited field of a message."""
    i = 0
    while i < len(data):
        tag, i = read_varint(data, i)
        if tag & 7 == 0:
            _, i = read_varint(data, i)
            continue
        if tag & 7 in (1, 5):  # fixed 64 and 32 bits
            i += 8 if tag & 7 == 1 else 4
            continue
        length, i = read_varint(data, i)
        yield tag >> 3, data[i:i + length]
        i += length


def hook_name(data):
    """The object's hook name (field 2)."""
    return next((payload.decode() for number, payload in fields(data) if number == 2), "")


def request_header(data, name):
    """A header of the object's request (3), its headers (1) as map entries."""
    for number, request in fields(data):
        if number != 3:
            continue
        for header_number, item in fields(request):
            if header_number != 1:
                continue
            entry_fields = dict(fields(item))
            if entry_fields.get(1, b"").decode().lower() == name:
                return entry_fields.get(2, b"").decode()
    return ""


def plugin_data(key, value):
    gateway = ctypes.CDLL(None)
    gateway.OrvStoreData(key.encode(), value.encode(), 0)
    gateway.OrvGetData.restype = ctypes.c_void_p
    pointer = gateway.OrvGetData(key.encode())
    text = ctypes.string_at(pointer).decode()
    gateway.free(ctypes.c_void_p(pointer))
    return text


class OrvDispatcher:
    def __init__(self, root):
        self.root = root
        self.bundles = []

    def load_bundle(self, path):
        self.bundles.append(path)

    def dispatch_hook(self, data):
        name = hook_name(data)
        if name == "raise":
            raise RuntimeError("plug-in failure")
        if name == "longer":
            return data, len(data) + 100
        if name == "negative":
            return data, -1
        if name == "shorter":
            return data + b"\xff\xff\xff", len(data)
        extra = b""
        if name == "bundles":
            extra = set_header("bundles", ",".join(self.bundles))
        elif name == "pre_hook":
            extra = set_header("X-Pre", "1")
        elif name == "post_hook":
            # request (3) . raw_body (14)
            extra = set_header("X-Post", "1") + field(3, field(14, b"changed by post"))
        elif name == "auth_hook":
            # session (4): metadata (23) {token: the Authorization header, else tok-1}, rate
            # (3) 100 and per (4) 1 as doubles, quota_max (6) 2 renewed (9) every hour
            token = request_header(data, "authorization") or "tok-1"
            extra = field(4, field(23, entry("token", token)) +
                          bytes([0x19]) + struct.pack("<d", 100.0) +
                          bytes([0x21]) + struct.pack("<d", 1.0) +
                          number(6, 2) + number(9, 3600))
        elif name == "resp_hook":
            # response (7): status_code (1) and headers (4); its raw body stays the upstream's
            extra = field(7, number(1, 201) + field(4, entry("X-Resp", "1")))
        elif name == "data_hook":
            extra = set_header("X-Data", plugin_data("plugin-key", "plugin-value"))
        else:
            extra = set_header("X-Py", name)
        answer = data + extra
        return answer, len(answer)
