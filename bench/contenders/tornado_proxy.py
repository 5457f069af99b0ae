"""A contender for bench/run.sh: what a small Tornado companion would do in the
add-on's place, in one process as such companions run.

    tornado_proxy.py <listen port> <machine host:port> <www folder> <shell file>
"""
import json
import os
import re
import sys

from tornado.httpclient import AsyncHTTPClient, HTTPRequest
from tornado.ioloop import IOLoop
from tornado.web import Application, RequestHandler, StaticFileHandler


class Pass(RequestHandler):
    """/api/... to the machine. Tornado's simple client opens a new connection
    per call and asks the machine to close it, as the add-on does."""

    def initialize(self, machine):
        self.machine = machine

    async def get(self):
        await self.forward(None)

    async def post(self):
        await self.forward(self.request.body)

    async def forward(self, body):
        headers = {}
        if "Content-Type" in self.request.headers:
            headers["Content-Type"] = self.request.headers["Content-Type"]
        answer = await AsyncHTTPClient().fetch(
            HTTPRequest("http://" + self.machine + self.request.uri, method=self.request.method,
                        headers=headers, body=body),
            raise_error=False)
        if answer.code == 599:  # no answer at all
            raise answer.error
        out = answer.body
        if body is not None:
            out = json.dumps(json.loads(out), sort_keys=True, separators=(",", ":"),
                             ensure_ascii=False).encode()
        self.set_status(answer.code)
        self.set_header("Content-Type", answer.headers.get("Content-Type", "application/json"))
        self.finish(out)


class Shell(RequestHandler):
    def initialize(self, page):
        self.page = page

    def get(self):
        self.finish(self.page)


def main():
    port, machine, www, shell_name = sys.argv[1:]
    with open(os.path.join(www, shell_name), "rb") as f:
        page = f.read()
    # The simple client runs at most 10 fetches at once and queues the rest:
    # 64 browser connections would wait in that queue, not at the machine.
    AsyncHTTPClient.configure(None, max_clients=256)
    Application([
        (r"/api/.*", Pass, {"machine": machine}),
        ("/" + re.escape(shell_name), Shell, {"page": page}),
        (r"/(.*)", StaticFileHandler, {"path": www}),
    ]).listen(int(port), address="127.0.0.1")
    IOLoop.current().start()


if __name__ == "__main__":
    main()
