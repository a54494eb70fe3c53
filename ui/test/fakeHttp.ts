// A local HTTP server answering scripted replies per path; records every request.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface Reply {
  status?: number;
  body?: unknown;
  raw?: string;
}

export type Route = (url: URL) => Reply | Promise<Reply>;

export interface FakeHttp {
  base: string;
  requests: URL[];
  routes: Map<string, Route>;
  close(): Promise<void>;
}

export async function startFakeHttp(): Promise<FakeHttp> {
  const requests: URL[] = [];
  const routes = new Map<string, Route>();
  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    requests.push(url);
    const route = routes.get(url.pathname);
    const reply: Reply = route ? await route(url) : { status: 404, raw: "not found" };
    res.writeHead(reply.status ?? 200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
    res.end(reply.raw ?? JSON.stringify(reply.body ?? null));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    routes,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** An address where nothing listens: a connection is refused at once. */
export async function deadAddress(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}
