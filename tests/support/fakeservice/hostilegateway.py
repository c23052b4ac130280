"""A hostile gateway for the tests, beside the scripted page of fakeservice.py.

Options (POST /gateway/hostile on the control port, cleared by /reset):
  {"huge_frame_bytes": N}     once, on the first connection, a text frame of
                              N bytes is sent before anything else
  {"acceptance_copies": N}    the page's acceptance of the identification is
                              sent N more times right after the first
  {"frame_bytes": N}          with every acceptance of the identification, a
                              page request of N bytes that no page sends
  {"disconnect_flood": N}     with the acceptance of the identification, the
                              page's "/disconnect" N times (no token yet), then
                              a "/signature" and the marker below
  {"status_flood": N}         the same with the gateway's status 926 N times
  {"during_signature": [...]} right after the page's "/signature", these page
                              requests ("/disconnect", "/certificate-discovery")
  {"drop_after_token": true}  once, the connection is dropped as soon as the
                              page has its token
  {"token_on_reconnect": true} with the acceptance of a reconnection, the page
                              asks for its token again (and plays on)
  {"late_host": H, "late_ms": N}
                              the gateway reached under the host name H holds
                              its acceptance of the identification back N ms,
                              so that its connection's prompt opens over the
                              prompt of a connection made just before it
The page itself plays on as usual. Each flood, once sent, is recorded as
{"kind": "hostile-sent", "what": "huge frame" | "acceptances" | "flood" |
"during signature" | "dropped" | "token again" | "late acceptance"}. The
acceptances and a flood each end with a frame whose request id the
application does not know ("acceptances-end", "flood-end"): its answer tells
that it has read all before.
"""

import asyncio
import json


class Hostile:
    def __init__(self, options, record):
        self.record = record
        self.huge_frame_bytes = int(options.get("huge_frame_bytes", 0))
        self.acceptance_copies = int(options.get("acceptance_copies", 0))
        self.frame_bytes = int(options.get("frame_bytes", 0))
        self.huge_sent = False
        self.disconnect_flood = int(options.get("disconnect_flood", 0))
        self.status_flood = int(options.get("status_flood", 0))
        self.during_signature = list(options.get("during_signature", []))
        self.drop_after_token = bool(options.get("drop_after_token", False))
        self.token_on_reconnect = bool(options.get("token_on_reconnect", False))
        self.code = None
        self.late_host = options.get("late_host", "")
        self.late_ms = int(options.get("late_ms", 0))

    async def on_connect(self, ws):
        if not self.huge_frame_bytes or self.huge_sent:
            return
        self.huge_sent = True
        try:
            await ws.send_str('{"request_id":"huge","pad":"' + "A" * self.huge_frame_bytes + '"}')
        except (ConnectionError, RuntimeError):
            pass  # the application hung up on it, as it should
        await self.record({"kind": "hostile-sent", "what": "huge frame"})

    async def after_accept(self, ws, frame, accept):
        await self.flood(ws, frame, accept)
        await self.token_again(ws, frame)
        if frame.get("request") != "/identification":
            return
        text = json.dumps(accept)
        for _ in range(self.acceptance_copies):
            await ws.send_str(text)
        if self.frame_bytes:
            await ws.send_str(json.dumps({"request": "/nothing", "request_id": "pad", "access_token": "",
                                          "pad": "B" * self.frame_bytes}))
        if self.acceptance_copies or self.frame_bytes:
            await ws.send_str(json.dumps({"request_id": "acceptances-end", "status": {"code": 910}}))
        await self.record({"kind": "hostile-sent", "what": "acceptances"})

    async def flood(self, ws, frame, accept):
        """Repeated frames that each asked for a window of their own."""
        if frame.get("request") != "/identification" or not (self.disconnect_flood or self.status_flood):
            return
        bye = {"request": "/disconnect", "access_token": "", "payload": {}}
        for i in range(self.disconnect_flood):
            await ws.send_str(json.dumps(dict(bye, request_id="flood-%d" % i)))
        refused = {"request_id": accept["request_id"],
                   "status": {"code": 926, "name": "GATEWAY_MESSAGE_CODE_CHALLENGE_ALREADY_USED", "detail": ""}}
        for _ in range(self.status_flood):
            await ws.send_str(json.dumps(refused))
        if self.disconnect_flood:
            await ws.send_str(json.dumps({"request": "/signature", "request_id": "flood-signature",
                                          "access_token": "", "payload": {"hashes": []}}))
        await ws.send_str(json.dumps({"request_id": "flood-end", "status": {"code": 910}}))
        await self.record({"kind": "hostile-sent", "what": "flood"})

    async def after_page_sent(self, ws, request, memory, page):
        """Called once the scripted page has sent a request."""
        if request == "/signature" and self.during_signature:
            for name in self.during_signature:
                await ws.send_str(json.dumps({"request": name, "request_id": "during-" + name.strip("/"),
                                              "access_token": memory.get("token", ""), "payload": {}}))
            await self.record({"kind": "hostile-sent", "what": "during signature"})
        if request == "/certificate-discovery" and self.drop_after_token:
            self.drop_after_token = False
            self.code = memory["result"].get("code")
            self.verifier, self.redirect_uri = page["verifier"], page["redirect_uri"]
            await ws.close()
            await self.record({"kind": "hostile-sent", "what": "dropped"})

    async def token_again(self, ws, frame):
        """After a reconnection, the page's token asked for again: the page
        then plays on with its answer."""
        if frame.get("request") != "/reconnect" or not self.token_on_reconnect or not self.code:
            return
        await ws.send_str(json.dumps({"request": "/token", "request_id": "page-token", "access_token": "",
                                      "payload": {"code": {"value": self.code, "verifier": self.verifier},
                                                  "redirect_uri": self.redirect_uri}}))
        await self.record({"kind": "hostile-sent", "what": "token again"})

    async def before_accept(self, host, frame):
        """Called before the page accepts a frame; host: the name the gateway was reached under."""
        if frame.get("request") != "/identification" or not self.late_host or host != self.late_host:
            return
        await asyncio.sleep(self.late_ms / 1000.0)
        await self.record({"kind": "hostile-sent", "what": "late acceptance"})
