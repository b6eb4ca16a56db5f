#!/usr/bin/env python3
"""A chat-completions server that answers from a script, byte for byte.

Each answer is given as the raw pieces of its body, so a test can replay what
llama-server or ollama really sends: CRLF line ends, comment lines, error
lines inside an HTTP 200 stream, a body sent in chunks.

    POST /_script    {"path": "/v1/chat/completions", "replies": [reply, ...]}
                     reply: {"status": 200, "content_type": "text/event-stream",
                             "pieces": ["raw text", ...], "pause_ms": 0,
                             "headers": {"Retry-After": "1"}, "framing": "chunked",
                             "cut": false}
                     the pieces go out as HTTP chunks; "framing": "close"
                     sends them unframed, the body ended by closing the
                     connection; "cut" closes the connection after the pieces
                     without the last chunk. Without "pieces", "body" (a text
                     or a JSON value) goes out whole with a length.
                     reply: {"raw": "bytes as text", "reset": false}
                     the raw text is all that is sent, status line and
                     headers included (none when empty), then the connection
                     is closed, or reset (RST) with "reset"
    POST /_script    {"path": "/v1/chat/completions", "case": "name"}
                     the replies of a named case below, queued the same way
    DELETE /_script  every queue and record cleared
    GET /_requests   {"requests": [{"method", "path", "body"}]}

    A reply may instead name a shape, built here (see "Named shapes" below),
    and "times": n sends it n times over.

A path without a scripted reply answers 404. Prints its port on the first line
of its output once it listens on 127.0.0.1.
"""

import json
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
QUEUES = {}
REQUESTS = []


# ---- Named shapes: what a server sends, from a few words -------------------
#
#   {"shape": "answer", "text": "...", "split": ["...", ...], "reasoning": "..."}
#       llama-server's streamed answer; "split" gives the text's pieces as
#       they come (the whole text in one piece without it), after a piece
#       of reasoning when "reasoning" is given
#   {"shape": "call", "name": "list_radars", "arguments": "{}", "id": "call_1",
#    "text": "..."}
#       a streamed tool call (name first, then its arguments), after some
#       answer text when "text" is given


def _line(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


def _sse(delta, finish=None):
    """One event of llama-server's stream."""
    chunk = {"choices": [{"finish_reason": finish, "index": 0, "delta": delta}],
             "created": 1767225600, "id": "chatcmpl-Xq2", "model": "gpt-3.5-turbo",
             "object": "chat.completion.chunk"}
    return "data: " + _line(chunk) + "\n\n"


def _shape_pieces(reply):
    pieces = [_sse({"role": "assistant", "content": None})]
    if reply["shape"] == "answer":
        if reply.get("reasoning"):
            pieces.append(_sse({"reasoning_content": reply["reasoning"]}))
        for part in reply.get("split") or [reply["text"]]:
            pieces.append(_sse({"content": part}))
        finish = "stop"
    elif reply["shape"] == "call":
        if reply.get("text"):
            pieces.append(_sse({"content": reply["text"]}))
        call = {"index": 0, "id": reply.get("id", "call_1"), "type": "function",
                "function": {"name": reply["name"], "arguments": ""}}
        pieces.append(_sse({"tool_calls": [call]}))
        pieces.append(_sse({"tool_calls": [{"index": 0, "function": {"arguments": reply.get("arguments", "{}")}}]}))
        finish = "tool_calls"
    else:
        raise ValueError("no such shape: " + reply["shape"])
    pieces.append(_sse({}, finish))
    pieces.append("data: [DONE]\n\n")
    out = {"status": 200, "content_type": "text/event-stream", "pieces": pieces}
    if "pause_ms" in reply:
        out["pause_ms"] = reply["pause_ms"]
    return out


def take_reply(queue):
    """The next reply of a queue (None when it is empty), a shape built, one
    sent "times" over kept at the head until its last time."""
    if not queue:
        return None
    reply = queue[0]
    times = int(reply.get("times", 1))
    if times > 1:
        queue[0] = dict(reply, times=times - 1)
    else:
        queue.pop(0)
    return _shape_pieces(reply) if "shape" in reply else reply


# ---- The server --------------------------------------------------------------


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def _send_whole(self, status, body, content_type="application/json", headers=None):
        data = body if isinstance(body, bytes) else body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _control(self, method, raw):
        if method == "POST" and self.path == "/_script":
            order = json.loads(raw or b"{}")
            replies = CASES[order["case"]]() if "case" in order else order["replies"]
            with LOCK:
                QUEUES.setdefault(order["path"], []).extend(replies)
            self._send_whole(200, "{}")
        elif method == "DELETE" and self.path == "/_script":
            with LOCK:
                QUEUES.clear()
                REQUESTS.clear()
            self._send_whole(200, "{}")
        elif method == "GET" and self.path == "/_requests":
            with LOCK:
                body = json.dumps({"requests": REQUESTS}, ensure_ascii=False)
            self._send_whole(200, body)
        else:
            return False
        return True

    def _answer(self, method):
        raw = self._body()
        if self.path.startswith("/_") and self._control(method, raw):
            return
        with LOCK:
            text = raw.decode("utf-8", "replace")
            REQUESTS.append({"method": method, "path": self.path, "body": text})
            reply = take_reply(QUEUES.get(self.path))
        if reply is None:
            self._send_whole(404, json.dumps({"error": "nothing scripted for " + self.path}))
            return
        if "raw" in reply:
            self._send_raw(reply["raw"].encode("utf-8"), reply.get("reset", False))
            return
        status = int(reply.get("status", 200))
        content_type = reply.get("content_type", "text/event-stream")
        headers = reply.get("headers", {})
        if "pieces" not in reply:
            body = reply.get("body", "")
            self._send_whole(status, body if isinstance(body, str) else json.dumps(body), content_type, headers)
            return
        framed = reply.get("framing", "chunked") == "chunked"
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Cache-Control", "no-cache")
        for k, v in headers.items():
            self.send_header(k, v)
        if framed:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        pause = reply.get("pause_ms", 0) / 1000.0
        for piece in reply["pieces"]:
            data = piece.encode("utf-8")
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data) if framed else data)
            self.wfile.flush()
            if pause:
                time.sleep(pause)
        if framed and not reply.get("cut"):
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        if reply.get("cut") or not framed:
            self.close_connection = True

    def _send_raw(self, data, reset):
        # What a crashed or broken server leaves on the wire, then the end.
        if data:
            self.wfile.write(data)
            self.wfile.flush()
        self.close_connection = True
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass  # the socket was closed or reset on purpose

    def do_GET(self):
        self._answer("GET")

    def do_POST(self):
        self._answer("POST")

    def do_DELETE(self):
        self._answer("DELETE")


# Named cases: the answers of one conversation, in order.
CASES = {}

_ABSENT = object()


def _call(index=_ABSENT, id=_ABSENT, name=_ABSENT, arguments=_ABSENT):
    """One tool-call delta; a field left _ABSENT is not sent (None is sent as null)."""
    c = {}
    if index is not _ABSENT:
        c["index"] = index
    if id is not _ABSENT:
        c["id"] = id
        c["type"] = "function"
    fn = {}
    if name is not _ABSENT:
        fn["name"] = name
    if arguments is not _ABSENT:
        fn["arguments"] = arguments
    c["function"] = fn
    return c


def _calls(*calls, finish=None):
    return _sse({"tool_calls": list(calls)}, finish)


def _stream(*pieces, finish="tool_calls"):
    out = list(pieces)
    if finish:
        out.append(_sse({}, finish))
    out.append("data: [DONE]\n\n")
    return {"status": 200, "content_type": "text/event-stream", "pieces": out}


def _text(text):
    return _stream(_sse({"role": "assistant", "content": None}), _sse({"content": text}),
                   finish="stop")


def _whole(message, finish="stop"):
    """A whole JSON answer, as servers and proxies that ignore "stream" send it."""
    body = {"id": "chatcmpl-9", "object": "chat.completion", "created": 1767225600, "model": "qwen2.5",
            "choices": [{"index": 0, "message": dict({"role": "assistant"}, **message), "finish_reason": finish}]}
    return {"status": 200, "content_type": "application/json", "body": _line(body)}


def _case(fn):
    CASES[fn.__name__] = fn
    return fn


# Shapes of tool calls and whole answers that servers are reported to send:
# each piece of a call under an id of its own with the name again, arguments
# as an object, a closing repeat encoded once more, an index in another form,
# content as a list of parts.

def _under_new_ids(name, pieces, first=1):
    """A call at index 0 whose every piece comes under an id of its own, with the name again."""
    return [_calls(_call(0, "call_%d" % (first + i), name, p)) for i, p in enumerate(pieces)]


@_case
def name_again_under_new_ids():
    # The opening delta carries arguments "", and one more delta comes after
    # the arguments are whole.
    return [_stream(*_under_new_ids("list_radars", ["", "{\"near\":", " \"Van\"}", ""])),
            _text("Two radars are near Van.")]


@_case
def name_again_under_new_ids_no_opening_arguments():
    return [_stream(*_under_new_ids("list_radars", [_ABSENT, "{\"near\": \"Van\"}", _ABSENT])),
            _text("Two radars are near Van.")]


@_case
def name_again_under_new_ids_then_another_tool():
    # Two calls at index 0 the same way: the first one's last bare delta is no call.
    return [_stream(*_under_new_ids("list_radars", ["", "{\"near\": \"Van\"}", ""]),
                    *_under_new_ids("show_on_map", ["", "{\"query\":", " \"Van\"}"], 4)),
            _text("Van and its radars are shown.")]


@_case
def another_call_before_the_arguments():
    # A call opened without arguments, then another tool under its own id at
    # the same index: what the first was to run with is unknown.
    return [_stream(_calls(_call(0, "call_1", "list_radars", "")),
                    _calls(_call(0, "call_2", "show_on_map", "{\"query\": \"Van\"}"))),
            _text("Van is shown.")]


@_case
def whole_answer_arguments_as_objects():
    # The second call has no id.
    return [_whole({"content": None,
                    "tool_calls": [{"id": "call_O", "type": "function",
                                    "function": {"name": "show_on_map", "arguments": {"query": "Van"}}},
                                   {"type": "function",
                                    "function": {"name": "list_radars", "arguments": {"near": "Van"}}}]},
                   "tool_calls"),
            _whole({"content": "Van is shown."})]


@_case
def repeat_encoded_once_more():
    # LiteLLM's closing chunk: the call again, its arguments a JSON string of their text.
    return [_stream(_calls(_call(0, "call_L", "show_on_map", "")),
                    _calls(_call(0, arguments="{\"query\": ")),
                    _calls(_call(0, arguments="\"Van\"}")),
                    _calls(_call(0, "call_L", "show_on_map", json.dumps(json.dumps({"query": "Van"}))),
                           finish="tool_calls"),
                    finish=None),
            _text("Van is shown.")]


def _index_case(index):
    return lambda: [_stream(_calls(_call(index, "call_I", "show_on_map", "")),
                            _calls(_call(index, arguments="{\"query\":")),
                            _calls(_call(index, arguments=" \"Van\"}"))),
                    _text("Van is shown.")]


CASES["index_null"] = _index_case(None)
CASES["index_as_text"] = _index_case("0")
CASES["index_as_float"] = _index_case(0.0)
CASES["index_unreadable"] = _index_case("first")


@_case
def content_as_parts():
    return [_whole({"content": [{"type": "thinking", "thinking": "The user asks where Van is."},
                                {"type": "text", "text": "Van is in eastern Türkiye."}]})]


@_case
def content_as_parts_with_nested_thinking():
    # Mistral's form: the thinking part holds a list of text parts.
    return [_whole({"content": [{"type": "thinking",
                                 "thinking": [{"type": "text", "text": "Where is "}, {"type": "text", "text": "Van?"}]},
                                {"type": "text", "text": "Van lies by its lake."},
                                {"type": "text", "text": "It has an airport."}]})]


# Shapes of this round: one id over two parallel calls (DeepSeek, GLM, Kimi),
# TGI's call as one object, 200 answers that hold no chat answer, arguments
# that are no object, a refusal and a content filter's cut.

@_case
def one_id_at_two_indexes():
    # Only the openings carry the id; the arguments interleave.
    return [_stream(_calls(_call(0, "call_0", "show_on_map", "")),
                    _calls(_call(1, "call_0", "show_on_map", "")),
                    _calls(_call(0, arguments="{\"query\":")),
                    _calls(_call(1, arguments="{\"query\":")),
                    _calls(_call(0, arguments=" \"Van\"}")),
                    _calls(_call(1, arguments=" \"Mu\u015f\"}"))),
            _text("Van and Mu\u015f are shown.")]


@_case
def one_id_at_two_indexes_in_every_delta():
    return [_stream(_calls(_call(0, "call_0", "list_radars", "{\"near\":")),
                    _calls(_call(1, "call_0", "show_on_map", "{\"query\":")),
                    _calls(_call(0, "call_0", arguments=" \"Van\"}")),
                    _calls(_call(1, "call_0", arguments=" \"Van\"}"))),
            _text("Van and its radars are shown.")]


@_case
def whole_answer_one_id_twice():
    return [_whole({"content": None,
                    "tool_calls": [{"id": "call_W", "type": "function",
                                    "function": {"name": "show_on_map", "arguments": "{\"query\": \"Van\"}"}},
                                   {"id": "call_W", "type": "function",
                                    "function": {"name": "show_on_map", "arguments": "{\"query\": \"Mu\u015f\"}"}}]},
                   "tool_calls"),
            _whole({"content": "Van and Mu\u015f are shown."})]


def _tgi(delta, finish=None):
    """One event of Text Generation Inference 2.x."""
    chunk = {"object": "chat.completion.chunk", "id": "", "created": 1767225600,
             "model": "meta-llama/Llama-3.1-8B-Instruct", "system_fingerprint": "2.4.1-native",
             "choices": [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}], "usage": None}
    return "data: " + _line(chunk) + "\n\n"


@_case
def tgi_object_tool_calls():
    def piece(name, arguments):
        return _tgi({"role": "assistant", "tool_calls": {"index": 0, "id": "", "type": "function",
                                                         "function": {"name": name, "arguments": arguments}}})
    return [_stream(piece("show_on_map", None), piece(None, "{\""), piece(None, "query\": \""),
                    piece(None, "Van\"}"), _tgi({"role": "assistant", "content": ""}, "eos_token"), finish=None),
            _text("Van is shown.")]


def _body(content_type, body):
    return [{"status": 200, "content_type": content_type, "body": body}]


CASES["body_detail_not_found"] = lambda: _body("application/json", {"detail": "Not Found"})
CASES["body_vllm_error"] = lambda: _body("application/json", {
    "object": "error", "message": "The model `qwen2.5` does not exist.", "type": "NotFoundError",
    "param": None, "code": 404})
CASES["body_plain_text"] = lambda: _body("text/plain; charset=utf-8", "Bad gateway upstream\n")
CASES["body_login_page"] = lambda: _body("text/html", (
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Sign in \u2013 Gate\u202ekeeper</title></head>"
    "<body><form method=\"post\"><input name=\"user\"></form></body></html>\n"))
CASES["body_page_without_title"] = lambda: _body("text/html", (
    "<html><body>\n<h1>Access denied</h1>\n<p>Ask your\u200b admin.</p></body></html>"))
CASES["stream_of_fields_only"] = lambda: [{"status": 200, "content_type": "text/event-stream",
                                           "pieces": ["event: ping\n\n", ": keep-alive\n\n", "retry: 100\n\n"]}]
CASES["body_empty_stream"] = lambda: [{"status": 200, "content_type": "text/event-stream", "pieces": []}]


@_case
def stream_labelled_json():
    reply = _text("Van is in eastern T\u00fcrkiye.")
    reply["content_type"] = "application/json"
    return [reply]


def _arguments_case(value, whole):
    if whole:
        return lambda: [_whole({"content": None, "tool_calls": [{"id": "call_Z", "type": "function",
                                                                 "function": {"name": "list_radars",
                                                                              "arguments": value}}]},
                               "tool_calls"),
                        _whole({"content": "No radar was listed."})]
    return lambda: [_stream(_calls(_call(0, "call_Z", "list_radars", value))),
                    _text("No radar was listed.")]


CASES["arguments_zero"] = _arguments_case(0, False)
CASES["arguments_false"] = _arguments_case(False, False)
CASES["whole_answer_arguments_zero"] = _arguments_case(0, True)
CASES["whole_answer_arguments_false"] = _arguments_case(False, True)


@_case
def refusal_delta():
    return [_stream(_sse({"role": "assistant", "content": None, "refusal": None}),
                    _sse({"refusal": "I can't "}), _sse({"refusal": "help with that."}), finish="stop")]


@_case
def whole_answer_refusal():
    return [_whole({"content": None, "refusal": "I can't help with that."})]


@_case
def cut_by_content_filter():
    return [_stream(_sse({"role": "assistant", "content": None}), _sse({"content": "Van "}),
                    finish="content_filter")]


@_case
def whole_answer_cut_by_content_filter():
    return [_whole({"content": "Van "}, "content_filter")]


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    # Ends with the test: its stdin closes when the test process goes.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
