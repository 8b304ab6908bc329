"""The page's web server (aiohttp): the page, its scripts, a JSON API for
the controls and one WebSocket per page for the live view.

Safe by default:

- it listens on 127.0.0.1 unless told otherwise; on any other address every
  request must carry the token printed at start (``?token=`` once, then a
  cookie), or it gets 403;
- on the loopback address, a request whose Host header names another host
  gets 403 (a web site cannot reach the page through a name of its own that
  resolves to 127.0.0.1);
- a request that changes anything (POST, the WebSocket) from a page of
  another origin gets 403, and POST takes JSON only (which a form of another
  site cannot send);
- when the last page closes or its connection is lost (WebSocket heartbeat),
  the joints the page enabled are disabled.

The library's calls block, so every command runs on a worker thread; the
event loop only moves data.
"""

from __future__ import annotations

import asyncio
import hmac
import ipaddress
import json
import math
import time
from pathlib import Path
from typing import Any, Callable, Dict, Optional, Set
from urllib.parse import urlsplit

from aiohttp import WSMsgType, web

from .engine import Engine, EngineError

STATIC = Path(__file__).resolve().parent / "static"
COOKIE = "qorctl_ui_token"
STATE_PERIOD_S = 0.1
HEARTBEAT_S = 2.0


def uplot_dir() -> Path:
    """uPlot's script and style sheet, as the uplot-python package ships them."""
    from importlib.resources import files

    return Path(str(files("uplot") / "static"))


def is_loopback(host: str) -> bool:
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


class Guard:
    """Who may use the page: the token (when one is needed), the Host header
    and the origin of requests that change something."""

    def __init__(self, listen: str, token: Optional[str]) -> None:
        self.listen = listen
        self.token = token
        self.port = 0

    def hosts(self) -> Set[str]:
        names = {self.listen, "localhost", "127.0.0.1"} if is_loopback(self.listen) else set()
        return {f"[{n}]:{self.port}" if ":" in n else f"{n}:{self.port}" for n in names}

    def refuse(self, request: web.Request) -> Optional[str]:
        hosts = self.hosts()
        if hosts and request.host not in hosts:
            return f"this page answers to {sorted(hosts)[0]} only"
        if self.token is not None:
            given = request.query.get("token") or request.cookies.get(COOKIE) or ""
            if not hmac.compare_digest(given.encode(), self.token.encode()):
                return "open the address qorctl ui printed, with its token"
        changes = request.method == "POST" or request.path == "/ws"
        origin = request.headers.get("Origin")
        if changes and origin is not None and urlsplit(origin).netloc != request.host:
            return "requests from another site are refused"
        if request.method == "POST" and request.content_type != "application/json":
            return "commands are JSON"
        return None


def make_app(engine: Engine, guard: Guard, log: Callable[[str], None]) -> web.Application:
    pages: Set[web.WebSocketResponse] = set()

    @web.middleware
    async def protect(request: web.Request, handler: Callable) -> web.StreamResponse:
        why = guard.refuse(request)
        if why is not None:
            return web.Response(status=403, text=f"403 Forbidden: {why}\n")
        response = await handler(request)
        if guard.token is not None and request.query.get("token") == guard.token:
            response.set_cookie(COOKIE, guard.token, httponly=True, samesite="Strict")
        return response

    async def index(request: web.Request) -> web.StreamResponse:
        return web.FileResponse(STATIC / "index.html", headers={"Cache-Control": "no-store"})

    async def state(request: web.Request) -> web.Response:
        return web.json_response({"config": engine.config(), **engine.state(), "runs": engine.summary()})

    async def run_data(request: web.Request) -> web.Response:
        try:
            return web.json_response(engine.run_data(int(request.match_info["id"])))
        except (ValueError, EngineError) as e:
            return web.json_response({"ok": False, "error": str(e)}, status=404)

    async def recording(request: web.Request) -> web.StreamResponse:
        last = engine.last_recording
        name = request.match_info["name"]
        if not last or last["name"] != name:
            raise web.HTTPNotFound(text="only the last recording of this page is served\n")
        return web.FileResponse(Path(last["path"]), headers={
            "Content-Disposition": f'attachment; filename="{name}"'})

    commands: Dict[str, Callable[[Dict[str, Any]], Any]] = {
        "enable": lambda b: engine.enable(b.get("joints"), b.get("mode")),
        "disable": lambda b: engine.disable(b.get("joints")),
        "stop": lambda b: engine.stop_all(),
        "setpoint": lambda b: engine.setpoint(b.get("joints"), b.get("value"), b.get("delta")),
        "gains": lambda b: engine.gains(b.get("joint")),
        "set_gains": lambda b: engine.set_gains(b.get("joint"), b.get("values")),
        "record": lambda b: engine.start_recording() if b.get("on") else engine.stop_recording(),
        "test": lambda b: engine.start_test(b),
    }

    def run_command(name: str, body: Dict[str, Any]) -> Any:
        if name == "stop":
            engine.cancel_test()  # at once, not after the command in progress
        with engine.command_lock:
            return commands[name](body)

    async def command(request: web.Request) -> web.Response:
        name = request.match_info["name"]
        if name not in commands:
            raise web.HTTPNotFound(text=f"no command {name!r}\n")
        try:
            body = await request.json()
        except ValueError:
            return web.json_response({"ok": False, "error": "the body is no JSON"}, status=400)
        if not isinstance(body, dict):
            return web.json_response({"ok": False, "error": "the body is no JSON object"}, status=400)
        loop = asyncio.get_running_loop()
        try:
            result = await loop.run_in_executor(None, run_command, name, body)
        except EngineError as e:
            return web.json_response({"ok": False, "error": str(e)}, status=409)
        return web.json_response({"ok": True, "result": result})

    async def websocket(request: web.Request) -> web.WebSocketResponse:
        ws = web.WebSocketResponse(heartbeat=HEARTBEAT_S, max_msg_size=1 << 16)
        await ws.prepare(request)
        wake = asyncio.Event()
        loop = asyncio.get_running_loop()
        def poke() -> None:
            try:
                loop.call_soon_threadsafe(wake.set)
            except RuntimeError:  # the loop closed: the server is stopping
                pass

        page = engine.attach(poke)
        pages.add(ws)
        drawn = asyncio.Event()
        drawn.set()

        async def send() -> None:
            # The next batch of the live view as soon as the page has drawn
            # the last one (the page's own frame rate paces the stream), and
            # the joints' state ten times a second or when something happened.
            next_state = 0.0
            seen = 0
            try:
                while not ws.closed:
                    try:
                        await asyncio.wait_for(wake.wait(), STATE_PERIOD_S)
                    except asyncio.TimeoutError:
                        pass
                    wake.clear()
                    now = time.monotonic()
                    if drawn.is_set():
                        data = engine.take(page)
                        if data is not None:
                            drawn.clear()
                            await ws.send_bytes(data)
                    events = engine.events_after(seen)
                    if now >= next_state or events:
                        next_state = now + STATE_PERIOD_S
                        if events:
                            seen = events[-1]["seq"]
                        await ws.send_str(json.dumps({"type": "state", **engine.state(), "events": events},
                                                     default=_json_default))
            except (ConnectionResetError, RuntimeError):  # the page went while we sent
                pass

        sender = asyncio.ensure_future(send())
        try:
            async for msg in ws:
                if msg.type == WSMsgType.TEXT and msg.data == "drawn":
                    drawn.set()
                    wake.set()
        finally:
            sender.cancel()
            pages.discard(ws)
            if engine.detach(page) and engine.enabled:
                # The last page is gone (closed, or its connection lost):
                # nothing may stay enabled that it enabled.
                lines = await loop.run_in_executor(None, _release, engine)
                for line in lines:
                    log(line)
        return ws

    async def close_pages(app: web.Application) -> None:
        for ws in list(pages):
            await ws.close()

    app = web.Application(middlewares=[protect])
    app.router.add_get("/", index)
    app.router.add_static("/static/", STATIC)
    app.router.add_static("/uplot/", uplot_dir())
    app.router.add_get("/api/state", state)
    app.router.add_get("/api/runs/{id}", run_data)
    app.router.add_post("/api/{name}", command)
    app.router.add_get("/recordings/{name}", recording)
    app.router.add_get("/ws", websocket)
    app.on_shutdown.append(close_pages)
    return app


def _release(engine: Engine) -> list:
    engine.cancel_test()
    with engine.command_lock:
        return engine.release("the last page closed")


def _json_default(value: Any) -> Any:
    if isinstance(value, float) and not math.isfinite(value):
        return None
    raise TypeError(f"{type(value).__name__} is not JSON")
