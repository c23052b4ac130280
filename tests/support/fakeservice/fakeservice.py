#!/usr/bin/python3
"""Fake remote signing service for the tests.

Serves the REST interface (any path; "/zep/signer", "/zep/restful/application"
and "/zep/maintenance" are what the application uses) and, when asked, the
websocket gateway. Every answer is scripted by the test through a separate
control listener, and every request is recorded for the test to read back.

Control API (JSON over HTTP on the control port):
  POST /script          {"method": "GET"|"*", "path": "/zep/...", "status": 200,
                         "body": <text, or any JSON value sent as JSON>,
                         "content_type": "...", "headers": {...},
                         "delay_ms": 0, "drop": false, "times": -1}
                        Rules are tried in the order given; "times" answers
                        that many requests and is then used up (-1: forever).
  POST /gateway/script  {"on_connect": [text frames], "replies": [text frames]}
                        "replies" are sent one per received frame, in order.
  POST /reset           forgets rules and records
  GET  /requests        the records, oldest first
  GET  /wait?count=N&timeout_ms=T   waits until N records exist

On start one line goes to standard output:
  READY service=<port> control=<port> gateway=<port or 0>
The service stops when its standard input closes (the test ended) or on SIGTERM.
"""

import argparse
import asyncio
import base64
import email.parser
import email.policy
import json
import signal
import sys
import urllib.parse

from aiohttp import WSMsgType, web


class State:
    def __init__(self):
        self.rules = []
        self.records = []
        self.gateway_on_connect = []
        self.gateway_replies = []
        self.changed = asyncio.Condition()

    async def record(self, entry):
        async with self.changed:
            self.records.append(entry)
            self.changed.notify_all()

    def take_rule(self, method, path):
        for rule in self.rules:
            if rule.get("method", "*") not in ("*", method):
                continue
            if rule.get("path", "*") not in ("*", path):
                continue
            times = rule.get("times", -1)
            if times == 0:
                continue
            if times > 0:
                rule["times"] = times - 1
            return rule
        return None


def decode_pairs(text):
    return [list(p) for p in urllib.parse.parse_qsl(text, keep_blank_values=True, encoding="utf-8",
                                                    errors="strict")]


def parse_multipart(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    parts = []
    if not message.is_multipart():
        return parts
    for part in message.iter_parts():
        content = part.get_payload(decode=True) or b""
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "headers": [[k, str(v)] for k, v in part.items()],
            "content": content.decode("utf-8", errors="replace"),
        })
    return parts


def describe(request, body):
    raw_path = request.raw_path
    raw_query = raw_path.split("?", 1)[1] if "?" in raw_path else ""
    content_type = request.headers.get("Content-Type", "")
    entry = {
        "kind": "http",
        "method": request.method,
        "path": request.path,
        "raw_query": raw_query,
        "query": decode_pairs(raw_query),
        "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
        "content_type": content_type,
        "body": body.decode("utf-8", errors="replace"),
        "body_base64": base64.b64encode(body).decode("ascii"),
        "form": None,
        "json": None,
        "parts": None,
    }
    if content_type.startswith("application/x-www-form-urlencoded"):
        try:
            entry["form"] = decode_pairs(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            entry["form"] = None
    if body:
        try:
            entry["json"] = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            pass
    if content_type.startswith("multipart/"):
        entry["parts"] = parse_multipart(content_type, body)
    return entry


def make_service(state):
    async def handle(request):
        body = await request.read()
        await state.record(describe(request, body))
        rule = state.take_rule(request.method, request.path)
        if rule is None:
            return web.json_response({"code": 404, "name": "NOT_SCRIPTED", "detail": request.path}, status=404)
        delay = rule.get("delay_ms", 0)
        if delay:
            await asyncio.sleep(delay / 1000.0)
        if rule.get("drop"):
            request.transport.abort()
            raise asyncio.CancelledError()
        answer = rule.get("body", "")
        content_type = rule.get("content_type")
        if isinstance(answer, str):
            data = answer.encode("utf-8")
            content_type = content_type or "text/plain"
        else:
            data = json.dumps(answer).encode("utf-8")
            content_type = content_type or "application/json"
        headers = dict(rule.get("headers", {}))
        headers["Content-Type"] = content_type
        return web.Response(status=rule.get("status", 200), body=data, headers=headers)

    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", handle)
    return app


def make_gateway(state):
    async def handle(request):
        ws = web.WebSocketResponse(autoping=True)
        await ws.prepare(request)
        await state.record({
            "kind": "ws-open",
            "path": request.path,
            "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
        })
        for frame in list(state.gateway_on_connect):
            await ws.send_str(frame)
        async for message in ws:
            if message.type in (WSMsgType.TEXT, WSMsgType.BINARY):
                data = message.data if message.type == WSMsgType.TEXT else message.data.decode("utf-8", "replace")
                await state.record({"kind": "ws-frame",
                                    "type": "text" if message.type == WSMsgType.TEXT else "binary",
                                    "data": data})
                if state.gateway_replies:
                    await ws.send_str(state.gateway_replies.pop(0))
        await state.record({"kind": "ws-close", "code": ws.close_code})
        return ws

    app = web.Application()
    app.router.add_get("/{tail:.*}", handle)
    return app


def make_control(state):
    async def script(request):
        rule = await request.json()
        state.rules.append(rule)
        return web.json_response({"ok": True})

    async def gateway_script(request):
        data = await request.json()
        state.gateway_on_connect = list(data.get("on_connect", []))
        state.gateway_replies = list(data.get("replies", []))
        return web.json_response({"ok": True})

    async def reset(_request):
        state.rules.clear()
        state.records.clear()
        state.gateway_on_connect = []
        state.gateway_replies = []
        return web.json_response({"ok": True})

    async def requests(_request):
        return web.json_response(state.records)

    async def wait(request):
        count = int(request.query.get("count", "1"))
        timeout = int(request.query.get("timeout_ms", "5000")) / 1000.0
        try:
            async with state.changed:
                await asyncio.wait_for(state.changed.wait_for(lambda: len(state.records) >= count), timeout)
        except asyncio.TimeoutError:
            pass
        return web.json_response({"count": len(state.records)})

    app = web.Application()
    app.router.add_post("/script", script)
    app.router.add_post("/gateway/script", gateway_script)
    app.router.add_post("/reset", reset)
    app.router.add_get("/requests", requests)
    app.router.add_get("/wait", wait)
    return app


async def start_site(app, host, port):
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, host, port)
    await site.start()
    return runner, site._server.sockets[0].getsockname()[1]


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--gateway-port", type=int, default=-1, help="-1: no gateway")
    args = parser.parse_args()

    state = State()
    runners = []
    runner, service_port = await start_site(make_service(state), args.host, args.port)
    runners.append(runner)
    runner, control_port = await start_site(make_control(state), "127.0.0.1", args.control_port)
    runners.append(runner)
    gateway_port = 0
    if args.gateway_port >= 0:
        runner, gateway_port = await start_site(make_gateway(state), args.host, args.gateway_port)
        runners.append(runner)

    print(f"READY service={service_port} control={control_port} gateway={gateway_port}", flush=True)

    loop = asyncio.get_running_loop()
    done = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, done.set)
    loop.add_signal_handler(signal.SIGINT, done.set)
    loop.add_reader(sys.stdin.fileno(), lambda: done.set() if not sys.stdin.buffer.read1(4096) else None)
    await done.wait()
    for runner in runners:
        await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
