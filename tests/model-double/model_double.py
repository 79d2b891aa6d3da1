#!/usr/bin/env python3
"""A model double for the tests: a small HTTP server on 127.0.0.1 that speaks the two model
APIs the agent CLIs use (the Anthropic Messages API for claude, the OpenAI Responses API for
codex) and plays a short scenario, so that the real CLIs do real turns without a network.

    python3 model_double.py --scenario FILE [--log FILE] [--port-file FILE]
                            [--lifetime SECONDS] [--watch-pid PID]

It binds a free port on 127.0.0.1 only, prints the port on standard output (and writes it to
--port-file, atomically), and stops by itself after --lifetime seconds (default 900), or once
the process --watch-pid names is gone. Every request is logged as JSON lines (--log): one
line when it arrives ("ev":"request") and one when its answer is finished ("ev":"answer"),
with Unix times in seconds ("t").

The scenario is a JSON object:

    {"steps": [STEP, ...],          answers to the main requests, one each, in order
     "verdict": {...} or "text",    the answer to parse-output's "Return JSON only" request
     "side_text": "Model double",   the answer to short tool-less side requests (titles)
     "after": STEP}                 the answer once the steps are used up (default: a text)

A STEP is an object; the first of these keys that it holds says what it answers:

    "status": 529                   an HTTP error, with "headers" {...} and an optional JSON
                                    "body"; "times": N answers N requests so (default 1,
                                    -1 for every later request)
    "stall": true                   starts the answer, then sends nothing for "stall_seconds"
                                    (default: the rest of the lifetime) and drops the
                                    connection; "stall": "headers" sends not even the headers
    "shell": "cmd"                  a shell tool call: claude's Bash {"command","description"}
                                    (with "timeout_ms" when given), codex's exec_command {"cmd"}
    "tool": "Name", "input": {...}  any other tool call, its input as given
    "text": "..."                   a text answer that ends the turn

and may also hold "delay" (seconds before the answer starts), "stream_delay" (seconds, after
the answer's first event, of keep-alives: claude's ping events, for codex SSE comments) and
"chunks" (the text in that many deltas, "chunk_delay" seconds apart).

Which requests are main requests: those that offer tools. A request without tools (claude's
title and topic requests) is a side request: it gets "side_text" and uses no step. A request
whose last user message asks to "Return JSON only" about a "Session output" (parse-output's
claude -p call, which offers tools too) gets the verdict and uses no step. A request that is
no streaming request (claude resends one so after 300 s without an answer) is answered from
the same steps, as JSON. When codex's exec_command hands a still-running command back (its
output says the process is running with a session id), the double polls it with write_stdin
and uses no step, so a long tool needs no steps of its own.

This is a test fixture; it is never part of the product.
"""

import argparse
import gzip
import json
import os
import re
import socket
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ERROR_BODIES = {
    400: ("invalid_request_error", "Bad request"),
    401: ("authentication_error", "invalid x-api-key"),
    403: ("permission_error", "Forbidden"),
    404: ("not_found_error", "Not found"),
    429: ("rate_limit_error", "Rate limited"),
    500: ("api_error", "Internal server error"),
    503: ("api_error", "Service unavailable"),
    529: ("overloaded_error", "Overloaded"),
}

RUNNING_RE = re.compile(r"Process running with session ID (\d+)")


class Double:
    def __init__(self, scenario, log_path, lifetime):
        self.scenario = scenario
        self.steps = list(scenario.get("steps", []))
        self.index = 0  # the next step
        self.repeats = {}  # step index -> answers given
        self.lock = threading.Lock()
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        self.count = 0
        self.deadline = time.time() + lifetime
        self.stopping = threading.Event()
        self.dump = None

    def log(self, record):
        if not self.log_file:
            return
        line = json.dumps(record, ensure_ascii=False, sort_keys=True)
        with self.lock:
            self.log_file.write(line + "\n")

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count

    def take_step(self):
        """The step for the next main request, and its index (None once they are used up)."""
        with self.lock:
            while self.index < len(self.steps):
                i = self.index
                step = self.steps[i]
                times = int(step.get("times", 1)) if "status" in step else 1
                used = self.repeats.get(i, 0)
                if times >= 0 and used >= times:
                    self.index += 1
                    continue
                self.repeats[i] = used + 1
                if times >= 0 and used + 1 >= times:
                    self.index += 1
                return step, i
        return self.scenario.get("after", {"text": "Nothing more to do."}), None

    def seconds_left(self):
        return max(0.0, self.deadline - time.time())


def last_user_text(messages):
    """The text of the last user message of a Messages request (its text blocks joined)."""
    for m in reversed(messages or []):
        if m.get("role") != "user":
            continue
        c = m.get("content")
        if isinstance(c, str):
            return c
        parts = []
        for b in c or []:
            if isinstance(b, dict) and b.get("type") == "text":
                parts.append(b.get("text", ""))
        return "\n".join(parts)
    return ""


def responses_user_text(items):
    for it in reversed(items or []):
        if isinstance(it, dict) and it.get("role") == "user":
            c = it.get("content")
            if isinstance(c, str):
                return c
            return "\n".join(b.get("text", "") for b in c or [] if isinstance(b, dict))
    return ""


def last_tool_output(items):
    """The function_call_output that the request answers with, if any: the newest one, unless a
    user or assistant message came after it (codex adds developer notes after tool output)."""
    for it in reversed(items):
        if not isinstance(it, dict):
            continue
        if it.get("type") == "function_call_output":
            return it
        if it.get("type") == "message" and it.get("role") in ("user", "assistant"):
            return None
    return None


def asks_for_verdict(text):
    return "Return JSON only" in text and "Session output:" in text


def verdict_text(scenario):
    v = scenario.get("verdict")
    if v is None:
        v = {"status": "SUCCESS", "summary": "model double", "next_action": "proceed"}
    return v if isinstance(v, str) else json.dumps(v, separators=(",", ":"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "model-double"
    double = None  # set before serving

    def log_message(self, fmt, *args):  # the JSON log is the log
        pass

    # --- plumbing

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                parts.append(self.rfile.read(size))
                self.rfile.readline()
            raw = b"".join(parts)
        else:
            n = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(n) if n else b""
        enc = (self.headers.get("Content-Encoding") or "").lower()
        if enc == "gzip":
            raw = gzip.decompress(raw)
        elif enc == "deflate":
            raw = zlib.decompress(raw)
        return raw

    def send_json(self, status, obj, headers=None):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, str(v))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def start_sse(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def event(self, name, data):
        self.wfile.write(f"event: {name}\ndata: {json.dumps(data)}\n\n".encode())
        self.wfile.flush()

    def comment(self):
        self.wfile.write(b": keep-alive\n\n")
        self.wfile.flush()

    def keep_alive(self, seconds, ping):
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return
            time.sleep(min(5.0, left))
            if time.time() < end or left <= 5.0:
                ping()

    def stall(self, step, started):
        d = self.double
        secs = step.get("stall_seconds")
        secs = d.seconds_left() if secs is None else min(float(secs), d.seconds_left())
        if started:
            self.wfile.flush()
        end = time.time() + secs
        while time.time() < end and not d.stopping.is_set():
            time.sleep(0.2)
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def error_answer(self, step):
        code = int(step["status"])
        body = step.get("body")
        if body is None:
            kind, msg = ERROR_BODIES.get(code, ("api_error", "Error"))
            body = {"type": "error", "error": {"type": kind, "message": msg}}
        self.send_json(code, body, step.get("headers"))

    # --- routes

    def do_GET(self):
        d = self.double
        n = d.next_number()
        d.log({"ev": "request", "n": n, "t": time.time(), "method": "GET", "path": self.path})
        if self.path.startswith("/v1/models"):
            self.send_json(200, {"object": "list", "data": [], "models": []})
        else:
            self.send_json(404, {"error": {"type": "not_found_error", "message": "not found"}})
        d.log({"ev": "answer", "n": n, "t": time.time(), "status": 200 if self.path.startswith("/v1/models") else 404})

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        d = self.double
        n = d.next_number()
        t0 = time.time()
        try:
            raw = self.read_body()
            req = json.loads(raw or b"{}")
        except Exception as e:  # a body the double cannot read is logged and refused
            d.log({"ev": "request", "n": n, "t": t0, "method": "POST", "path": self.path, "bad_body": str(e)})
            self.send_json(400, {"type": "error", "error": {"type": "invalid_request_error", "message": str(e)}})
            return
        if d.dump:
            with open(os.path.join(d.dump, f"{n:03d}.json"), "wb") as f:
                f.write(raw)
        path = self.path.split("?")[0]
        record = {"ev": "request", "n": n, "t": t0, "method": "POST", "path": self.path,
                  "stream": bool(req.get("stream")), "model": req.get("model"),
                  "tools": len(req.get("tools") or [])}
        answer = {"ev": "answer", "n": n}
        try:
            if path.endswith("/messages/count_tokens"):
                record["kind"] = "count_tokens"
                d.log(record)
                self.send_json(200, {"input_tokens": 100})
                answer["status"] = 200
            elif path.endswith("/messages"):
                self.anthropic_messages(req, record, answer)
            elif path.endswith("/responses"):
                self.openai_responses(req, record, answer)
            else:
                record["kind"] = "unknown"
                d.log(record)
                self.send_json(404, {"error": {"type": "not_found_error", "message": "not found"}})
                answer["status"] = 404
        except (BrokenPipeError, ConnectionResetError) as e:
            answer["dropped"] = type(e).__name__
        except Exception as e:  # the log says what went wrong; the client sees a dropped answer
            answer["fault"] = f"{type(e).__name__}: {e}"
            self.close_connection = True
        answer["t"] = time.time()
        d.log(answer)

    # --- the Anthropic Messages API

    def anthropic_messages(self, req, record, answer):
        user = last_user_text(req.get("messages"))
        record["user"] = user[:200]
        last = (req.get("messages") or [{}])[-1]
        results = [b for b in (last.get("content") or []) if isinstance(b, dict) and b.get("type") == "tool_result"] \
            if isinstance(last.get("content"), list) else []
        if results:
            record["tool_result"] = str(results[-1].get("content"))[:300]
        step = self.choose_step(req, user, record, answer)
        self.play_messages(req, step, answer)

    def choose_step(self, req, user, record, answer):
        """The step that answers a request of either API: parse-output's verdict request and
        tool-less side requests use none of the scenario's steps; the others take the next."""
        d = self.double
        if asks_for_verdict(user):
            record["kind"] = "verdict"
            step, index = {"text": verdict_text(d.scenario)}, None
        elif not req.get("tools"):
            record["kind"] = "side"
            step, index = {"text": d.scenario.get("side_text", "Model double")}, None
        else:
            record["kind"] = "main"
            step, index = d.take_step()
        record["step"] = index
        d.log(record)
        answer["step"] = index
        return step

    def play_messages(self, req, step, answer):
        if step.get("delay"):
            time.sleep(float(step["delay"]))
        if "status" in step:
            answer["status"] = int(step["status"])
            self.error_answer(step)
            return
        if step.get("stall") == "headers":
            answer["stall"] = "headers"
            self.stall(step, False)
            return
        model = req.get("model") or "claude-double"
        msg_id = f"msg_double_{answer['n']}"
        if "shell" in step or "tool" in step:
            if "shell" in step:
                name = "Bash"
                inp = {"command": step["shell"], "description": step.get("description", "Run a command")}
                if step.get("timeout_ms"):
                    inp["timeout"] = int(step["timeout_ms"])
            else:
                name, inp = step["tool"], step.get("input", {})
            block = {"type": "tool_use", "id": f"toolu_double_{answer['n']}", "name": name, "input": inp}
            stop = "tool_use"
            answer["answer"] = f"tool_use {name}"
        else:
            block = {"type": "text", "text": step.get("text", "")}
            stop = "end_turn"
            answer["answer"] = "text"
        usage = {"input_tokens": 50, "output_tokens": 10, "cache_creation_input_tokens": 0,
                 "cache_read_input_tokens": 0}
        if not req.get("stream"):
            answer["status"] = 200
            answer["stream"] = False
            if step.get("stall"):
                answer["stall"] = True
                self.stall(step, False)
                return
            self.send_json(200, {"id": msg_id, "type": "message", "role": "assistant", "model": model,
                                 "content": [block], "stop_reason": stop, "stop_sequence": None,
                                 "usage": usage})
            return
        answer["status"] = 200
        self.start_sse()
        self.event("message_start", {"type": "message_start", "message": {
            "id": msg_id, "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None,
            "usage": dict(usage, output_tokens=1)}})
        self.event("ping", {"type": "ping"})
        if step.get("stall"):
            answer["stall"] = True
            self.stall(step, True)
            return
        if step.get("stream_delay"):
            self.keep_alive(float(step["stream_delay"]), lambda: self.event("ping", {"type": "ping"}))
        if block["type"] == "tool_use":
            self.event("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {
                "type": "tool_use", "id": block["id"], "name": block["name"], "input": {}}})
            text = json.dumps(block["input"])
            for piece in split(text, int(step.get("chunks", 1))):
                self.event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                   "delta": {"type": "input_json_delta", "partial_json": piece}})
                if step.get("chunk_delay"):
                    time.sleep(float(step["chunk_delay"]))
        else:
            self.event("content_block_start", {"type": "content_block_start", "index": 0,
                                               "content_block": {"type": "text", "text": ""}})
            for piece in split(block["text"], int(step.get("chunks", 1))):
                self.event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                                   "delta": {"type": "text_delta", "text": piece}})
                if step.get("chunk_delay"):
                    time.sleep(float(step["chunk_delay"]))
        self.event("content_block_stop", {"type": "content_block_stop", "index": 0})
        self.event("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                                     "usage": {"output_tokens": 10}})
        self.event("message_stop", {"type": "message_stop"})

    # --- the OpenAI Responses API

    def openai_responses(self, req, record, answer):
        d = self.double
        items = req.get("input") or []
        user = responses_user_text(items) if isinstance(items, list) else str(items)
        record["user"] = user[:200]
        last = last_tool_output(items) if isinstance(items, list) else None
        poll = None
        if last is not None:
            out = last.get("output")
            out = out if isinstance(out, str) else json.dumps(out)
            record["tool_result"] = out[:300]
            m = RUNNING_RE.search(out)
            if m:
                poll = int(m.group(1))
        if poll is not None:
            record["kind"] = "poll"
            step = {"tool": "write_stdin", "input": {"session_id": poll, "chars": "", "yield_time_ms": 30000}}
            record["step"] = None
            d.log(record)
            answer["step"] = None
        else:
            step = self.choose_step(req, user, record, answer)
        self.play_responses(req, step, answer)

    def play_responses(self, req, step, answer):
        if step.get("delay"):
            time.sleep(float(step["delay"]))
        if "status" in step:
            answer["status"] = int(step["status"])
            body = step.get("body")
            if body is None:
                kind, msg = ERROR_BODIES.get(int(step["status"]), ("server_error", "Error"))
                body = {"error": {"type": kind, "message": msg, "code": kind}}
            self.send_json(int(step["status"]), body, step.get("headers"))
            return
        if step.get("stall") == "headers":
            answer["stall"] = "headers"
            self.stall(step, False)
            return
        n = answer["n"]
        model = req.get("model") or "double"
        resp = {"id": f"resp_double_{n}", "object": "response", "created_at": int(time.time()),
                "status": "in_progress", "model": model, "output": []}
        if "shell" in step or "tool" in step:
            if "shell" in step:
                name, args = "exec_command", {"cmd": step["shell"]}
                if step.get("yield_time_ms"):
                    args["yield_time_ms"] = int(step["yield_time_ms"])
            else:
                name, args = step["tool"], step.get("input", {})
            item = {"id": f"fc_double_{n}", "type": "function_call", "status": "completed",
                    "call_id": f"call_double_{n}", "name": name, "arguments": json.dumps(args)}
            answer["answer"] = f"function_call {name}"
        else:
            item = {"id": f"msg_double_{n}", "type": "message", "status": "completed", "role": "assistant",
                    "content": [{"type": "output_text", "text": step.get("text", ""), "annotations": []}]}
            answer["answer"] = "text"
        usage = {"input_tokens": 50, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 10,
                 "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 60}
        done = dict(resp, status="completed", output=[item], usage=usage)
        answer["status"] = 200
        if not req.get("stream"):
            answer["stream"] = False
            self.send_json(200, done)
            return
        self.start_sse()
        seq = iter(range(1000000))
        self.event("response.created", {"type": "response.created", "sequence_number": next(seq), "response": resp})
        if step.get("stall"):
            answer["stall"] = True
            self.stall(step, True)
            return
        if step.get("stream_delay"):
            self.keep_alive(float(step["stream_delay"]), self.comment)
        if item["type"] == "message":
            added = dict(item, status="in_progress", content=[])
            self.event("response.output_item.added", {"type": "response.output_item.added",
                                                      "sequence_number": next(seq), "output_index": 0, "item": added})
            for piece in split(step.get("text", ""), int(step.get("chunks", 1))):
                self.event("response.output_text.delta", {"type": "response.output_text.delta",
                                                          "sequence_number": next(seq), "item_id": item["id"],
                                                          "output_index": 0, "content_index": 0, "delta": piece})
                if step.get("chunk_delay"):
                    time.sleep(float(step["chunk_delay"]))
        else:
            self.event("response.output_item.added", {"type": "response.output_item.added",
                                                      "sequence_number": next(seq), "output_index": 0,
                                                      "item": dict(item, status="in_progress", arguments="")})
        self.event("response.output_item.done", {"type": "response.output_item.done", "sequence_number": next(seq),
                                                 "output_index": 0, "item": item})
        self.event("response.completed", {"type": "response.completed", "sequence_number": next(seq),
                                          "response": done})


def split(text, parts):
    parts = max(1, parts)
    if parts == 1 or len(text) < parts:
        return [text]
    size = -(-len(text) // parts)
    return [text[i:i + size] for i in range(0, len(text), size)]


def write_port(path, port):
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w") as f:
        f.write(f"{port}\n")
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description="A model double for the tests (127.0.0.1 only).")
    ap.add_argument("--scenario", required=True, help="the scenario's JSON file")
    ap.add_argument("--log", help="the JSON-lines log of every request")
    ap.add_argument("--port-file", help="where the chosen port is written")
    ap.add_argument("--lifetime", type=float, default=900, help="seconds until the double stops by itself")
    ap.add_argument("--watch-pid", type=int, help="stop once this process is gone")
    ap.add_argument("--dump", help="a folder where every request's body is kept, as NNN.json")
    a = ap.parse_args()
    with open(a.scenario) as f:
        scenario = json.load(f)
    double = Double(scenario, a.log, a.lifetime)
    double.dump = a.dump
    Handler.double = double
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if a.port_file:
        write_port(a.port_file, port)
    print(port, flush=True)

    def reaper():
        while double.seconds_left() > 0:
            if a.watch_pid and not pid_alive(a.watch_pid):
                break
            time.sleep(0.5)
        double.stopping.set()
        server.shutdown()

    threading.Thread(target=reaper, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    server.server_close()


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


if __name__ == "__main__":
    sys.exit(main())
