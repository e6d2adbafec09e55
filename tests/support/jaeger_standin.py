"""A stand-in Jaeger agent, collector and sampling server for tests.

    jaeger_standin.py OUT_DIR
    jaeger_standin.py --decode compact|binary FILE [--message]

Listens on free loopback ports, written to OUT_DIR/ports.json as {"agent": UDP port, "http":
TCP port}, then prints "ready". What it receives goes to OUT_DIR/received.jsonl, one JSON
object a line, decoded with Debian's python3-thrift (its own protocol readers, walking the
values by their wire types; field numbers are named after Jaeger's public IDL here):

- a UDP datagram to the agent port: the compact protocol's one-way call "emitBatch";
  {"via": "agent", "call": name, "type": message type, "batch": {...}}
- POST /api/traces: a Batch in the binary protocol;
  {"via": "collector", "headers": {lower-case name: value}, "batch": {...}}
- GET /sampling?service=NAME: answered with OUT_DIR/sampling.json (404 when absent);
  {"via": "sampling", "query": "service=NAME"}
"""
import http.server
import json
import os
import socket
import sys
import threading

from thrift.protocol import TBinaryProtocol, TCompactProtocol
from thrift.Thrift import TType
from thrift.transport import TTransport

TAG = {1: "key", 2: "vType", 3: "vStr", 4: "vDouble", 5: "vBool", 6: "vLong", 7: "vBinary"}
LOG = {1: "timestamp", 2: ("fields", TAG)}
SPAN_REF = {1: "refType", 2: "traceIdLow", 3: "traceIdHigh", 4: "spanId"}
SPAN = {1: "traceIdLow", 2: "traceIdHigh", 3: "spanId", 4: "parentSpanId", 5: "operationName",
        6: ("references", SPAN_REF), 7: "flags", 8: "startTime", 9: "duration",
        10: ("tags", TAG), 11: ("logs", LOG)}
PROCESS = {1: "serviceName", 2: ("tags", TAG)}
STATS = {1: "fullQueueDroppedSpans", 2: "tooLargeDroppedSpans", 3: "failedToEmitSpans"}
BATCH = {1: ("process", PROCESS), 2: ("spans", SPAN), 3: "seqNo", 4: ("stats", STATS)}
EMIT_BATCH_ARGS = {1: ("batch", BATCH)}


def read_value(proto, ttype, names):
    if ttype == TType.BOOL:
        return proto.readBool()
    if ttype == TType.BYTE:
        return proto.readByte()
    if ttype == TType.I16:
        return proto.readI16()
    if ttype == TType.I32:
        return proto.readI32()
    if ttype == TType.I64:
        return proto.readI64()
    if ttype == TType.DOUBLE:
        return proto.readDouble()
    if ttype == TType.STRING:
        return proto.readBinary().decode("utf-8", "replace")
    if ttype == TType.STRUCT:
        return read_struct(proto, names or {})
    if ttype in (TType.LIST, TType.SET):
        etype, size = proto.readListBegin()
        items = [read_value(proto, etype, names) for _ in range(size)]
        proto.readListEnd()
        return items
    raise ValueError("unexpected thrift type %d" % ttype)


def read_struct(proto, names):
    out = {}
    proto.readStructBegin()
    while True:
        _, ttype, fid = proto.readFieldBegin()
        if ttype == TType.STOP:
            break
        name = names.get(fid, str(fid))
        inner = None
        if isinstance(name, tuple):
            name, inner = name
        out[name] = read_value(proto, ttype, inner)
        proto.readFieldEnd()
    proto.readStructEnd()
    return out


class Received:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, record):
        with self.lock:
            with open(self.path, "a") as out:
                out.write(json.dumps(record) + "\n")


def serve_agent(sock, received):
    while True:
        data, _ = sock.recvfrom(70000)
        try:
            proto = TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer(data))
            name, mtype, _ = proto.readMessageBegin()
            args = read_struct(proto, EMIT_BATCH_ARGS)
            received.add({"via": "agent", "call": name, "type": mtype,
                          "size": len(data), "batch": args.get("batch")})
        except Exception as error:  # a datagram that does not decode is reported as such
            received.add({"via": "agent", "error": repr(error)})


def make_handler(out_dir, received):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            record = {"via": "collector", "path": self.path,
                      "headers": {k.lower(): v for k, v in self.headers.items()}}
            try:
                proto = TBinaryProtocol.TBinaryProtocol(TTransport.TMemoryBuffer(body))
                record["batch"] = read_struct(proto, BATCH)
            except Exception as error:
                record["error"] = repr(error)
            received.add(record)
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            path, _, query = self.path.partition("?")
            received.add({"via": "sampling", "path": path, "query": query})
            answer = os.path.join(out_dir, "sampling.json")
            if not os.path.exists(answer):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = open(answer, "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def decode_file(protocol, path, message):
    """Prints a Thrift value of FILE as JSON, its fields by number (and the message envelope's
    name and type first when there is one)."""
    data = open(path, "rb").read()
    transport = TTransport.TMemoryBuffer(data)
    proto = (TCompactProtocol.TCompactProtocol(transport) if protocol == "compact"
             else TBinaryProtocol.TBinaryProtocol(transport))
    out = {}
    if message:
        name, mtype, seqid = proto.readMessageBegin()
        out.update({"call": name, "type": mtype, "seqid": seqid})
    out["value"] = read_struct(proto, {})
    out["rest"] = len(data) - transport._buffer.tell()
    print(json.dumps(out, sort_keys=True))


def main():
    if sys.argv[1] == "--decode":
        decode_file(sys.argv[2], sys.argv[3], len(sys.argv) > 4 and sys.argv[4] == "--message")
        return
    out_dir = sys.argv[1]
    received = Received(os.path.join(out_dir, "received.jsonl"))
    agent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    agent.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    agent.bind(("127.0.0.1", 0))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(out_dir, received))
    threading.Thread(target=serve_agent, args=(agent, received), daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(out_dir, "ports.json.tmp"), "w") as out:
        json.dump({"agent": agent.getsockname()[1], "http": server.server_address[1]}, out)
    os.rename(os.path.join(out_dir, "ports.json.tmp"), os.path.join(out_dir, "ports.json"))
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
