#!/usr/bin/env python3
"""The model double against a plain HTTP client: what the real CLIs rely on, without them."""

import http.client
import json
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

DOUBLE = Path(__file__).resolve().parent / "model_double.py"
TOOLS = [{"name": "Bash", "input_schema": {"type": "object"}}]


def sse_events(body):
    """(event name, data) of a server-sent event stream."""
    out = []
    for block in body.decode().split("\n\n"):
        name = data = None
        for line in block.splitlines():
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data = json.loads(line[6:])
        if name:
            out.append((name, data))
    return out


class Double:
    def __init__(self, scenario, lifetime=60, extra=()):
        self.dir = tempfile.TemporaryDirectory()
        d = Path(self.dir.name)
        (d / "scenario.json").write_text(json.dumps(scenario))
        self.log = d / "log.jsonl"
        self.port_file = d / "port"
        self.proc = subprocess.Popen(
            [sys.executable, str(DOUBLE), "--scenario", str(d / "scenario.json"), "--log", str(self.log),
             "--port-file", str(self.port_file), "--lifetime", str(lifetime), *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def post(self, path, body, stream=True):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        c.request("POST", path, json.dumps(dict(body, stream=stream)), {"Content-Type": "application/json"})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, dict(r.getheaders()), data

    def claude(self, text="go", tools=TOOLS, stream=True):
        body = {"model": "m", "messages": [{"role": "user", "content": text}]}
        if tools:
            body["tools"] = tools
        return self.post("/v1/messages?beta=true", body, stream)

    def records(self):
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.dir.cleanup()


class ModelDoubleTest(unittest.TestCase):
    def start(self, scenario, **kw):
        d = Double(scenario, **kw)
        self.addCleanup(d.close)
        return d

    def test_claude_turn_streams_the_steps_in_order_and_side_requests_use_none(self):
        d = self.start({"steps": [{"shell": "echo hi", "description": "say hi", "chunks": 3},
                                  {"text": "All done.", "chunks": 2}], "side_text": "A title"})
        status, headers, body = d.claude()
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/event-stream")
        events = sse_events(body)
        self.assertEqual([e for e, _ in events],
                         ["message_start", "ping", "content_block_start"] + ["content_block_delta"] * 3 +
                         ["content_block_stop", "message_delta", "message_stop"])
        self.assertEqual(events[2][1]["content_block"]["name"], "Bash")
        args = "".join(d["delta"]["partial_json"] for e, d in events if e == "content_block_delta")
        self.assertEqual(json.loads(args), {"command": "echo hi", "description": "say hi"})
        self.assertEqual(events[-2][1]["delta"]["stop_reason"], "tool_use")
        # A tool-less request (a title) between the steps gets the side text.
        side = sse_events(d.claude(tools=None)[2])
        self.assertEqual("".join(d["delta"]["text"] for e, d in side if e == "content_block_delta"), "A title")
        events = sse_events(d.claude()[2])
        self.assertEqual("".join(d["delta"]["text"] for e, d in events if e == "content_block_delta"), "All done.")
        self.assertEqual(events[-2][1]["delta"]["stop_reason"], "end_turn")
        steps = [r.get("step") for r in d.records() if r["ev"] == "answer"]
        self.assertEqual(steps, [0, None, 1])

    def test_verdict_and_non_streaming_requests(self):
        verdict = {"status": "SUCCESS", "summary": "fine", "next_action": "proceed"}
        d = self.start({"steps": [{"text": "Answered without streaming."}], "verdict": verdict})
        prompt = "Analyze this dev-story session output. Return JSON only:\n{...}\n\nSession output:\n---\nx\n---"
        events = sse_events(d.claude(prompt)[2])
        text = "".join(d["delta"]["text"] for e, d in events if e == "content_block_delta")
        self.assertEqual(text, json.dumps(verdict, separators=(",", ":")))
        status, headers, body = d.claude(stream=False)
        self.assertEqual(headers["Content-Type"], "application/json")
        msg = json.loads(body)
        self.assertEqual((msg["type"], msg["stop_reason"], msg["content"][0]["text"]),
                         ("message", "end_turn", "Answered without streaming."))
        self.assertEqual([r.get("kind") for r in d.records() if r["ev"] == "request"], ["verdict", "main"])

    def test_errors_carry_their_status_headers_and_count(self):
        d = self.start({"steps": [
            {"status": 429, "headers": {"retry-after": "7"}, "times": 2},
            {"text": "recovered"},
            {"status": 529, "headers": {"x-should-retry": "false"}, "times": -1}]})
        for _ in range(2):
            status, headers, body = d.claude()
            self.assertEqual((status, headers.get("retry-after")), (429, "7"))
            self.assertEqual(json.loads(body)["error"]["type"], "rate_limit_error")
        self.assertEqual(d.claude()[0], 200)
        for _ in range(3):
            status, headers, body = d.claude()
            self.assertEqual((status, headers.get("x-should-retry")), (529, "false"))
            self.assertEqual(json.loads(body)["error"]["type"], "overloaded_error")

    def test_a_stalled_stream_starts_then_drops(self):
        d = self.start({"steps": [{"stall": True, "stall_seconds": 1}]})
        t0 = time.time()
        events = sse_events(d.claude()[2])
        self.assertGreaterEqual(time.time() - t0, 0.9)
        self.assertEqual([e for e, _ in events], ["message_start", "ping"])

    def test_codex_turn_polls_a_running_command_without_using_a_step(self):
        d = self.start({"steps": [{"shell": "sleep 40"}, {"text": "Done."}]})
        tools = [{"type": "function", "name": "exec_command"}]
        user = {"type": "message", "role": "user", "content": [{"type": "input_text", "text": "go"}]}
        events = sse_events(d.post("/v1/responses", {"model": "m", "tools": tools, "input": [user]})[2])
        self.assertEqual([e for e, _ in events], ["response.created", "response.output_item.added",
                                                   "response.output_item.done", "response.completed"])
        call = events[2][1]["item"]
        self.assertEqual((call["type"], call["name"], json.loads(call["arguments"])),
                         ("function_call", "exec_command", {"cmd": "sleep 40"}))
        running = {"type": "function_call_output", "call_id": call["call_id"],
                   "output": "Chunk ID: 1\nWall time: 10.0 seconds\nProcess running with session ID 7\nOutput:\n"}
        note = {"type": "message", "role": "developer", "content": [{"type": "input_text", "text": "running 7"}]}
        events = sse_events(d.post("/v1/responses", {"model": "m", "tools": tools,
                                                     "input": [user, call, running, note]})[2])
        poll = events[2][1]["item"]
        self.assertEqual((poll["name"], json.loads(poll["arguments"])["session_id"]), ("write_stdin", 7))
        done = dict(running, output="Process exited with code 0\nOutput:\nslept\n")
        events = sse_events(d.post("/v1/responses", {"model": "m", "tools": tools, "input": [user, done]})[2])
        self.assertEqual([e for e, _ in events], ["response.created", "response.output_item.added",
                                                   "response.output_text.delta", "response.output_item.done",
                                                   "response.completed"])
        self.assertEqual(events[2][1]["delta"], "Done.")
        self.assertIn("usage", events[-1][1]["response"])
        self.assertEqual([r.get("step") for r in d.records() if r["ev"] == "answer"], [0, None, 1])

    def test_it_stops_by_itself(self):
        for extra, lifetime in (((), 1), (("--watch-pid", "0"), 60)):
            with self.subTest(extra=extra):
                watched = subprocess.Popen(["sleep", "1"])
                args = tuple(str(watched.pid) if a == "0" else a for a in extra)
                d = self.start({"steps": []}, lifetime=lifetime, extra=args)
                self.assertEqual(d.port_file.read_text().strip(), str(d.port))
                watched.wait()
                self.assertEqual(d.proc.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
