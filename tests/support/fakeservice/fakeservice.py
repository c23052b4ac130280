#!/usr/bin/python3
"""Fake remote signing service for the tests.

Serves the REST interface (any path; "/zep/signer", "/zep/restful/application"
and "/zep/maintenance" are what the application uses) and, when asked, the
websocket gateway. Every answer is scripted by the test through a separate
control listener, and every request is recorded for the test to read back.

A request that no rule answers goes to the endpoints of servicesim.py, which
behave and check as the real service and its providers do.

Control API (JSON over HTTP on the control port):
  POST /script          {"method": "GET"|"*", "path": "/zep/...", "status": 200,
                         "body": <text, or any JSON value sent as JSON>,
                         "content_type": "...", "headers": {...},
                         "delay_ms": 0, "drop": false, "close": false, "times": -1}
                        Rules are tried in the order given; "times" answers
                        that many requests and is then used up (-1: forever).
                        "drop" resets the connection after reading the
                        request, "close" closes it in order; neither answers.
                        "chunked": true sends the body chunked, without a
                        length; "announce_length": N announces N bytes,
                        sends the body and resets the connection.
                        "repeat": N sends the body N times over.
                        Each record names the client's port ("peer_port").
  POST /gateway/script  {"on_connect": [text frames], "replies": [text frames]}
                        "replies" are sent one per received frame, in order.
  POST /gateway/page    {"verifier": ..., "redirect_uri": ..., "texts": [...]}
                        A scripted web page behind the gateway: it accepts
                        the identification and authorisation, exchanges the
                        code for a token, discovers the certificate, has the
                        texts' SHA-256 digests signed, verifies every raw
                        signature with the certificate's public key
                        (python3-cryptography) and asks to disconnect. Its
                        outcome is recorded as {"kind": "page-result", ...}.
  POST /sim             {...} shapes the behaving endpoints (see servicesim.py)
  POST /gateway/hostile {...} The gateway also floods the application
                        (hostilegateway.py tells the options).
  POST /reset           forgets rules, records and what the endpoints issued
  POST /records/clear   forgets the records only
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
import hashlib
import email.policy
import json
import time
import signal
import sys
import urllib.parse

from aiohttp import WSMsgType, web

import servicesim
from hostilegateway import Hostile


class State:
    def __init__(self):
        self.rules = []
        self.records = []
        self.gateway_on_connect = []
        self.gateway_replies = []
        self.page = None
        self.sim = servicesim.Sim()
        self.hostile = None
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
            "content_base64": base64.b64encode(content).decode("ascii"),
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
        # Which of the client's connections carried it.
        "peer_port": (request.transport.get_extra_info("peername") or ("", 0))[1] if request.transport else 0,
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


async def answer_after(request, entry, delay_ms):
    """Waits before answering. A client that hangs up meanwhile is marked
    "abandoned" on its record: a test tells a dropped request from a slow one."""
    if not delay_ms:
        return
    try:
        await asyncio.sleep(delay_ms / 1000.0)
    except asyncio.CancelledError:
        entry["abandoned"] = True
        raise
    if request.transport is None or request.transport.is_closing():
        entry["abandoned"] = True


async def stream_answer(request, rule, data, headers):
    """An answer sent in pieces: chunked (no length), or under an announced
    length larger than the body, after which the connection is reset."""
    response = web.StreamResponse(status=rule.get("status", 200), headers=headers)
    announced = rule.get("announce_length")
    if announced:
        response.content_length = announced
    else:
        response.enable_chunked_encoding()
    await response.prepare(request)
    try:
        for start in range(0, len(data), 65536):
            await response.write(data[start:start + 65536])
    except (ConnectionResetError, ConnectionError):
        return response  # the client hung up: enough was sent
    if announced and announced > len(data):
        request.transport.abort()
        raise asyncio.CancelledError()
    await response.write_eof()
    return response


def make_service(state):
    async def handle(request):
        body = await request.read()
        entry = describe(request, body)
        await state.record(entry)
        rule = state.take_rule(request.method, request.path)
        if rule is None:
            served = state.sim.route(request.method, request.path)
            if served is None:
                return web.json_response({"code": 404, "name": "NOT_SCRIPTED", "detail": request.path}, status=404)
            await answer_after(request, entry, state.sim.config["delays"].get(request.path, 0))
            answer, problems = served(entry, f"http://{request.host}")
            entry["verdict"] = problems
            status, data, headers = servicesim.encode(answer)
            return web.Response(status=status, body=data, headers=headers)
        await answer_after(request, entry, rule.get("delay_ms", 0))
        if rule.get("drop"):
            request.transport.abort()
            raise asyncio.CancelledError()
        if rule.get("close"):
            # Read whole, then hung up in order (FIN), as a server that went
            # down between the request and its answer.
            request.transport.close()
            raise asyncio.CancelledError()
        answer = rule.get("body", "")
        content_type = rule.get("content_type")
        if isinstance(answer, str):
            data = answer.encode("utf-8")
            content_type = content_type or "text/plain"
        else:
            data = json.dumps(answer).encode("utf-8")
            content_type = content_type or "application/json"
        data = data * rule.get("repeat", 1)
        headers = dict(rule.get("headers", {}))
        headers["Content-Type"] = content_type
        if rule.get("chunked") or rule.get("announce_length"):
            return await stream_answer(request, rule, data, headers)
        return web.Response(status=rule.get("status", 200), body=data, headers=headers)

    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/{tail:.*}", handle)
    return app


def verify_signatures(pem, texts, signatures):
    from cryptography import x509
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding, utils
    key = x509.load_pem_x509_certificate(pem.encode()).public_key()
    results = []
    for text, signature in zip(texts, signatures):
        digest = hashlib.sha256(text.encode()).digest()
        try:
            key.verify(base64.b64decode(signature.get("raw_signature", "")), digest, padding.PKCS1v15(),
                       utils.Prehashed(hashes.SHA256()))
            results.append(True)
        except (InvalidSignature, ValueError):
            results.append(False)
    return results


async def play_page(state, ws, frame, memory):
    """One step of the scripted page; answers what the application sent."""
    page = state.page
    request = frame.get("request")
    rid = frame.get("request_id")
    accept = {"request_id": rid, "status": {"code": 910, "name": "GATEWAY_MESSAGE_ACCEPTED", "detail": ""}}
    if request in ("/identification", "/reconnect", "/disconnect"):
        if state.hostile is not None:
            await state.hostile.before_accept(memory.get("host"), frame)
        await ws.send_str(json.dumps(accept))
        if state.hostile is not None:
            await state.hostile.after_accept(ws, frame, accept)
        if request == "/disconnect":
            memory["result"]["disconnect_error"] = frame.get("error")
            await state.record(dict(memory["result"], kind="page-result"))
        return
    if request == "/authorize":
        await ws.send_str(json.dumps(accept))
        memory["result"]["code"] = frame["payload"]["code"]
        await ws.send_str(json.dumps({"request": "/token", "request_id": "page-token", "access_token": "",
                                      "payload": {"code": {"value": frame["payload"]["code"],
                                                           "verifier": page["verifier"]},
                                                  "redirect_uri": page["redirect_uri"]}}))
        return
    status = frame.get("status", {}).get("code")
    payload = frame.get("payload", {})
    if rid == "page-token":
        memory["token"] = payload.get("access_token", "")
        memory["result"].update(token_status=status, access_token=memory["token"],
                                identification=payload.get("authorized_identification"))
        await ws.send_str(json.dumps({"request": "/certificate-discovery", "request_id": "page-discovery",
                                      "access_token": memory["token"], "payload": {}}))
        if state.hostile is not None:
            await state.hostile.after_page_sent(ws, "/certificate-discovery", memory, page)
    elif rid == "page-discovery":
        found = payload.get("certificates", [{}])[0]
        memory["pem"] = found.get("certificate", "")
        hashes_list = [{"id": str(i), "hash": base64.b64encode(hashlib.sha256(t.encode()).digest()).decode()}
                       for i, t in enumerate(page["texts"])]
        memory["signature_sent"] = time.monotonic()
        await ws.send_str(json.dumps({"request": "/signature", "request_id": "page-signature",
                                      "access_token": memory["token"],
                                      "payload": {"hashes": hashes_list, "certificate_alias": found.get("alias")}}))
        if state.hostile is not None:
            await state.hostile.after_page_sent(ws, "/signature", memory, page)
    elif rid == "page-signature":
        # From the request leaving the page to the last signature arriving.
        memory["result"]["signature_seconds"] = time.monotonic() - memory.get("signature_sent", 0.0)
        signatures = payload.get("signatures", [])
        memory["result"].update(signature_status=status,
                                ids=[one.get("id") for one in signatures],
                                verified=verify_signatures(memory["pem"], page["texts"], signatures))
        await ws.send_str(json.dumps({"request": "/disconnect", "request_id": "page-bye",
                                      "access_token": memory["token"], "payload": {}}))
    elif rid == "page-bye":
        memory["result"]["bye_status"] = status
        await state.record(dict(memory["result"], kind="page-result"))
        await ws.close()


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
        if state.hostile is not None:
            await state.hostile.on_connect(ws)
        memory = {"result": {}, "host": request.url.host}
        async for message in ws:
            if message.type in (WSMsgType.TEXT, WSMsgType.BINARY):
                data = message.data if message.type == WSMsgType.TEXT else message.data.decode("utf-8", "replace")
                await state.record({"kind": "ws-frame",
                                    "type": "text" if message.type == WSMsgType.TEXT else "binary",
                                    "data": data})
                if state.page is not None:
                    try:
                        frame = json.loads(data)
                    except ValueError:
                        frame = {}
                    try:
                        await play_page(state, ws, frame if isinstance(frame, dict) else {}, memory)
                    except ConnectionResetError:
                        break  # the application hung up; it may come back on a new connection
                elif state.gateway_replies:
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

    async def gateway_page(request):
        state.page = await request.json()
        return web.json_response({"ok": True})

    async def sim(request):
        state.sim.configure(await request.json())
        return web.json_response({"ok": True})

    async def gateway_hostile(request):
        state.hostile = Hostile(await request.json(), state.record)
        return web.json_response({"ok": True})

    async def reset(_request):
        state.sim.reset()
        state.page = None
        state.hostile = None
        state.rules.clear()
        state.records.clear()
        state.gateway_on_connect = []
        state.gateway_replies = []
        return web.json_response({"ok": True})

    async def clear_records(_request):
        state.records.clear()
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

    # Rules may carry answers of several megabytes.
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_post("/script", script)
    app.router.add_post("/gateway/script", gateway_script)
    app.router.add_post("/gateway/page", gateway_page)
    app.router.add_post("/sim", sim)
    app.router.add_post("/gateway/hostile", gateway_hostile)
    app.router.add_post("/reset", reset)
    app.router.add_post("/records/clear", clear_records)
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
