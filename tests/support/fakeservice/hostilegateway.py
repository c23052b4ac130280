"""A hostile gateway for the tests, beside the scripted page of fakeservice.py.

Options (POST /gateway/hostile on the control port, cleared by /reset):
  {"huge_frame_bytes": N}     once, on the first connection, a text frame of
                              N bytes is sent before anything else
  {"acceptance_copies": N}    the page's acceptance of the identification is
                              sent N more times right after the first
  {"frame_bytes": N}          with every acceptance of the identification, a
                              page request of N bytes that no page sends
  {"late_host": H, "late_ms": N}
                              the gateway reached under the host name H holds
                              its acceptance of the identification back N ms,
                              so that its connection's prompt opens over the
                              prompt of a connection made just before it
The page itself plays on as usual. Each flood, once sent, is recorded as
{"kind": "hostile-sent", "what": "huge frame" | "acceptances" | "late acceptance"}.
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
        if frame.get("request") != "/identification":
            return
        text = json.dumps(accept)
        for _ in range(self.acceptance_copies):
            await ws.send_str(text)
        if self.frame_bytes:
            await ws.send_str(json.dumps({"request": "/nothing", "request_id": "pad", "access_token": "",
                                          "pad": "B" * self.frame_bytes}))
        await self.record({"kind": "hostile-sent", "what": "acceptances"})

    async def before_accept(self, host, frame):
        """Called before the page accepts a frame; host: the name the gateway was reached under."""
        if frame.get("request") != "/identification" or not self.late_host or host != self.late_host:
            return
        await asyncio.sleep(self.late_ms / 1000.0)
        await self.record({"kind": "hostile-sent", "what": "late acceptance"})
