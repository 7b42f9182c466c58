// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { EventSource } from 'eventsource';
import { createBridge, createHostBridge, createHttpBridge, type Bridge, type BridgeWindow } from './bridge';
import { callTimeLimitMs } from './callTimeLimit';

describe('desktop host transport', () => {
  function hostWithLog() {
    const sent: { id: number; method: string; args: unknown[] }[] = [];
    const bridge = createHostBridge({ postMessage: (text) => sent.push(JSON.parse(text)) });
    return { bridge, sent };
  }

  it('sends numbered calls and settles each by its own id, in any order', async () => {
    const { bridge, sent } = hostWithLog();
    const first = bridge.call('GetUILocale');
    const second = bridge.call('InstallOrUpgradeAppByName', 'Kelvra', 'single_app');
    const third = bridge.call('LaunchApp', 'Kelvra');
    expect(sent).toEqual([
      { id: 1, method: 'GetUILocale', args: [] },
      { id: 2, method: 'InstallOrUpgradeAppByName', args: ['Kelvra', 'single_app'] },
      { id: 3, method: 'LaunchApp', args: ['Kelvra'] },
    ]);
    bridge.receive(JSON.stringify({ id: 3, error: 'no such app' })); // JSON text is accepted too
    bridge.receive({ id: 2, result: null });
    bridge.receive({ id: 1, result: 'he-IL' });
    await expect(first).resolves.toBe('he-IL');
    await expect(second).resolves.toBeNull();
    await expect(third).rejects.toThrow(new Error('no such app'));
  });

  it('delivers events to subscribed handlers until they unsubscribe, and ignores malformed messages', () => {
    const { bridge } = hostWithLog();
    const seen: unknown[] = [];
    const other = vi.fn();
    const stop = bridge.onEvent('appInstallUpdate', (data) => seen.push(data));
    bridge.onEvent('somethingElse', other);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const junk of ['{not json', 42, null, [], { id: 99, result: 1 }, { nothing: true }]) {
      expect(() => bridge.receive(junk)).not.toThrow();
    }
    warn.mockRestore();
    bridge.receive({ event: 'appInstallUpdate', data: { appName: 'A' } });
    bridge.receive('{"event":"appInstallUpdate","data":{"appName":"B"}}');
    stop();
    bridge.receive({ event: 'appInstallUpdate', data: { appName: 'C' } });
    expect(seen).toEqual([{ appName: 'A' }, { appName: 'B' }]);
    expect(other).not.toHaveBeenCalled();
  });

  it('rejects a call the host cannot take', async () => {
    const bridge = createHostBridge({
      postMessage: () => {
        throw new Error('host gone');
      },
    });
    await expect(bridge.call('IsDarkMode')).rejects.toThrow(/IsDarkMode could not be sent: Error: host gone/);
  });

  it('is picked when the window has a host, which then answers through window.__kelvraBridge', async () => {
    const posted: string[] = [];
    const win = {
      kelvraHost: { postMessage: (text: string) => posted.push(text) },
      location: { href: 'app://page/', search: '' },
      fetch: () => Promise.reject(new Error('no HTTP in the desktop window')),
    } as BridgeWindow;
    const bridge = createBridge(win);
    const answer = bridge.call('IsDarkMode');
    expect(JSON.parse(posted[0])).toEqual({ id: 1, method: 'IsDarkMode', args: [] });
    win.__kelvraBridge!.receive('{"id":1,"result":true}');
    await expect(answer).resolves.toBe(true);
  });
});

describe('loopback HTTP transport', () => {
  const token = 'tok en/+1';
  let server: Server;
  let base: string;
  const streams = new Set<ServerResponse>();
  const calls: { method: string; args: unknown[] }[] = [];

  function reply(res: ServerResponse, status: number, body: string) {
    res.writeHead(status, { 'Content-Type': 'application/json' }).end(body);
  }

  async function readBody(req: IncomingMessage): Promise<string> {
    let body = '';
    for await (const chunk of req) body += chunk;
    return body;
  }

  beforeAll(async () => {
    server = createServer(async (req, res) => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      if (req.method === 'POST' && url.pathname === '/bridge/call') {
        if (req.headers['x-kelvra-token'] !== token) return reply(res, 403, '{"error":"bad token"}');
        if (req.headers['content-type'] !== 'application/json') return reply(res, 415, '{}');
        const { method, args } = JSON.parse(await readBody(req));
        calls.push({ method, args });
        switch (method) {
          case 'GetUILocale':
            return reply(res, 200, '{"result":"fr-FR"}');
          case 'PauseInstallation':
            return reply(res, 200, '{"result":null}');
          case 'LaunchApp':
            return reply(res, 200, '{"error":"launch failed"}');
          case 'IsDarkMode':
            return reply(res, 200, 'not json');
          default:
            return reply(res, 500, '{"error":"unknown method"}');
        }
      }
      if (req.method === 'GET' && url.pathname === '/bridge/events') {
        if (url.searchParams.get('token') !== token) return reply(res, 403, '');
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
        res.write(': connected\n\n');
        streams.add(res);
        req.on('close', () => streams.delete(res));
        return;
      }
      reply(res, 404, '');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/?token=${encodeURIComponent(token)}`;
  });

  afterAll(async () => {
    for (const res of streams) res.end();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  });

  const bridgeFor = (page: string) =>
    createBridge({ location: { href: page, search: new URL(page).search }, fetch, EventSource } as BridgeWindow);

  it.each([
    { method: 'GetUILocale', args: [], outcome: { resolves: 'fr-FR' } },
    { method: 'PauseInstallation', args: ['Kelvra'], outcome: { resolves: null } },
    { method: 'LaunchApp', args: ['Kelvra'], outcome: { rejects: 'launch failed' } },
    { method: 'IsDarkMode', args: [], outcome: { rejects: 'bridge call IsDarkMode failed: reply is not JSON' } },
    { method: 'Nope', args: [1, 'two'], outcome: { rejects: 'bridge call Nope failed: HTTP 500' } },
  ])('posts $method with its arguments and the token', async ({ method, args, outcome }) => {
    const result = bridgeFor(base).call(method, ...args);
    if ('resolves' in outcome) await expect(result).resolves.toBe(outcome.resolves);
    else await expect(result).rejects.toThrow(new Error(outcome.rejects));
    expect(calls.at(-1)).toEqual({ method, args });
  });

  it('rejects on a wrong token and on a refused connection', async () => {
    await expect(bridgeFor(base.replace('token=', 'token=x')).call('GetUILocale')).rejects.toThrow('HTTP 403');
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise((resolve) => closed.close(resolve));
    await expect(bridgeFor(`http://127.0.0.1:${port}/?token=t`).call('GetUILocale')).rejects.toThrow(
      /^bridge call GetUILocale failed: /,
    );
  });

  it('delivers named server-sent events as parsed payloads and closes the stream after the last unsubscribe', async () => {
    const bridge = bridgeFor(base);
    const seen: unknown[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stop = bridge.onEvent('appInstallUpdate', (data) => seen.push(data));
    await vi.waitFor(() => expect(streams.size).toBe(1));
    const [stream] = streams;
    stream.write('event: otherEvent\ndata: {"appName":"X"}\n\n');
    stream.write('event: appInstallUpdate\ndata: not json\n\n');
    stream.write('event: appInstallUpdate\ndata: {"appName":"Kelvra","installationStatus":null}\n\n');
    await vi.waitFor(() => expect(seen).toEqual([{ appName: 'Kelvra', installationStatus: null }]));
    warn.mockRestore();
    stop();
    await vi.waitFor(() => expect(streams.size).toBe(0));
  });

  it('subscribes once per event name however many handlers there are', () => {
    const opened: string[] = [];
    const added: string[] = [];
    const bridge = createHttpBridge({
      token: 'a&b',
      base: 'http://127.0.0.1:1/',
      fetch,
      openEvents: (url) => {
        opened.push(url);
        return { addEventListener: (name) => added.push(name), removeEventListener: () => {}, close: () => {} };
      },
    });
    bridge.onEvent('appInstallUpdate', () => {});
    bridge.onEvent('appInstallUpdate', () => {});
    expect(opened).toEqual(['http://127.0.0.1:1/bridge/events?token=a%26b']);
    expect(added).toEqual(['appInstallUpdate']);
  });
});

describe('time limit of a call', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  // Each transport with a service that never answers; `released` tells whether the transport has let
  // go of the call, and `answer` delivers an answer after all.
  function hostNeverAnswering() {
    const bridge = createHostBridge({ postMessage: () => {} });
    const answer = () => bridge.receive({ id: 1, result: 'late' });
    const released = () => {
      const warn = vi.mocked(console.warn);
      warn.mockClear();
      answer();
      return warn.mock.calls.some(([text]) => String(text).includes('no pending call'));
    };
    return { bridge: bridge as Bridge, answer, released };
  }

  function httpNeverAnswering() {
    let signal: AbortSignal | undefined;
    const bridge = createHttpBridge({
      token: 't',
      base: 'http://127.0.0.1:1/',
      fetch: (_input, init) => {
        signal = init?.signal ?? undefined;
        return new Promise<Response>((_resolve, reject) => signal?.addEventListener('abort', () => reject(signal?.reason)));
      },
      openEvents: () => {
        throw new Error('no events here');
      },
    });
    return { bridge: bridge as Bridge, answer: () => {}, released: () => signal?.aborted === true };
  }

  it.each([
    { transport: 'desktop host', make: hostNeverAnswering },
    { transport: 'loopback HTTP', make: httpNeverAnswering },
  ])('$transport: an unanswered call is rejected after the limit and let go', async ({ make }) => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { bridge, answer, released } = make();
    let outcome: unknown = 'pending';
    bridge.call('GetAvailableApps').then(
      (value) => (outcome = value),
      (err: Error) => (outcome = err.message),
    );

    await vi.advanceTimersByTimeAsync(callTimeLimitMs - 1);
    expect(outcome).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe(`bridge call GetAvailableApps failed: no answer within ${callTimeLimitMs / 1000} s`);
    expect(released()).toBe(true);

    answer(); // too late: ignored
    await vi.advanceTimersByTimeAsync(0);
    expect(outcome).toMatch(/no answer within/);
    expect(vi.getTimerCount()).toBe(0);
    warn.mockRestore();
  });

  it('an answered call leaves no timer behind', async () => {
    vi.useFakeTimers();
    const bridge = createHostBridge({ postMessage: () => {} });
    const answer = bridge.call('IsDarkMode');
    expect(vi.getTimerCount()).toBe(1);
    bridge.receive({ id: 1, result: false });
    await expect(answer).resolves.toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });
});
