// The page's only way to the install service: method calls that answer asynchronously, and named
// events. Two transports share one interface:
//  - inside the desktop window, string messages through window.kelvraHost.postMessage, answered by the
//    host calling window.__kelvraBridge.receive(...);
//  - in development and browser tests, loopback HTTP (POST /bridge/call) and server-sent events
//    (/bridge/events), authorised by the token from the page's query string.

import { callTimeLimitMs, withTimeLimit } from './callTimeLimit';

export type EventHandler = (data: unknown) => void;

export interface Bridge {
  call(method: string, ...args: unknown[]): Promise<unknown>;
  onEvent(name: string, handler: EventHandler): () => void;
}

export interface HostPort {
  postMessage(message: string): void;
}

export interface HostBridge extends Bridge {
  // Takes a reply {id, result} / {id, error} or an event {event, data}, as an object or JSON text.
  receive(message: unknown): void;
}

function warn(text: string, detail?: unknown): void {
  console.warn(`bridge: ${text}`, detail ?? '');
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function errorText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value) ?? 'unknown error';
}

// Keeps the handlers of each event name; a throwing handler does not stop the others.
class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(name: string, handler: EventHandler): () => void {
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size === 0 && this.handlers.get(name) === set) this.handlers.delete(name);
    };
  }

  count(name: string): number {
    return this.handlers.get(name)?.size ?? 0;
  }

  emit(name: string, data: unknown): void {
    for (const handler of [...(this.handlers.get(name) ?? [])]) {
      try {
        handler(data);
      } catch (err) {
        warn(`handler of "${name}" failed`, err);
      }
    }
  }
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: Error): void;
}

export function createHostBridge(host: HostPort, timeLimitMs = callTimeLimitMs): HostBridge {
  const hub = new EventHub();
  const pending = new Map<number, Pending>();
  let lastId = 0;

  return {
    call(method, ...args) {
      const id = ++lastId;
      return withTimeLimit(method, timeLimitMs, (signal) => {
        signal.addEventListener('abort', () => pending.delete(id));
        return new Promise((resolve, reject) => {
          pending.set(id, { resolve, reject });
          try {
            host.postMessage(JSON.stringify({ id, method, args }));
          } catch (err) {
            pending.delete(id);
            reject(new Error(`bridge call ${method} could not be sent: ${String(err)}`, { cause: err }));
          }
        });
      });
    },
    onEvent: (name, handler) => hub.add(name, handler),
    receive(message) {
      let msg = message;
      if (typeof msg === 'string') {
        try {
          msg = JSON.parse(msg);
        } catch {
          warn('ignored a message that is not JSON', message);
          return;
        }
      }
      if (!isRecord(msg)) {
        warn('ignored a message that is not an object', message);
        return;
      }
      if (typeof msg.event === 'string') {
        hub.emit(msg.event, msg.data);
        return;
      }
      const id = msg.id;
      const waiter = typeof id === 'number' ? pending.get(id) : undefined;
      if (!waiter) {
        warn('ignored a reply to no pending call', message);
        return;
      }
      pending.delete(id as number);
      if ('error' in msg && msg.error !== undefined && msg.error !== null) {
        waiter.reject(new Error(errorText(msg.error)));
      } else {
        waiter.resolve(msg.result ?? null);
      }
    },
  };
}

export interface EventSourceLike {
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  close(): void;
}

export interface HttpBridgeOptions {
  token: string;
  // Absolute address the bridge paths are resolved against (the page's own address).
  base: string;
  fetch: typeof fetch;
  openEvents: (url: string) => EventSourceLike;
  timeLimitMs?: number;
}

export function createHttpBridge(opts: HttpBridgeOptions): Bridge {
  const hub = new EventHub();
  let source: EventSourceLike | undefined;
  const listeners = new Map<string, (ev: MessageEvent) => void>();

  const ensureListener = (name: string) => {
    if (!source) {
      source = opts.openEvents(new URL('/bridge/events?token=' + encodeURIComponent(opts.token), opts.base).href);
    }
    if (listeners.has(name)) return;
    const listener = (ev: MessageEvent) => {
      let data: unknown;
      try {
        data = JSON.parse(String(ev.data));
      } catch {
        warn(`ignored "${name}" event data that is not JSON`, ev.data);
        return;
      }
      hub.emit(name, data);
    };
    listeners.set(name, listener);
    source.addEventListener(name, listener);
  };

  const dropListener = (name: string) => {
    const listener = listeners.get(name);
    if (!source || !listener || hub.count(name) > 0) return;
    source.removeEventListener(name, listener);
    listeners.delete(name);
    if (listeners.size === 0) {
      source.close();
      source = undefined;
    }
  };

  return {
    call: (method, ...args) => withTimeLimit(method, opts.timeLimitMs ?? callTimeLimitMs, (signal) => post(method, args, signal)),
    onEvent(name, handler) {
      const remove = hub.add(name, handler);
      ensureListener(name);
      return () => {
        remove();
        dropListener(name);
      };
    },
  };

  async function post(method: string, args: unknown[], signal: AbortSignal): Promise<unknown> {
    let response: Response;
    try {
      response = await opts.fetch(new URL('/bridge/call', opts.base).href, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Kelvra-Token': opts.token },
        body: JSON.stringify({ method, args }),
        signal,
      });
    } catch (err) {
      throw new Error(`bridge call ${method} failed: ${err instanceof Error ? err.message : String(err)}`, { cause: err });
    }
    if (response.status !== 200) {
      throw new Error(`bridge call ${method} failed: HTTP ${response.status}`);
    }
    let reply: unknown;
    try {
      reply = await response.json();
    } catch {
      throw new Error(`bridge call ${method} failed: reply is not JSON`);
    }
    if (!isRecord(reply)) throw new Error(`bridge call ${method} failed: reply is not an object`);
    if (reply.error !== undefined && reply.error !== null) throw new Error(errorText(reply.error));
    return reply.result ?? null;
  }
}

export interface BridgeWindow {
  kelvraHost?: { postMessage?: unknown };
  __kelvraBridge?: { receive(message: unknown): void };
  location: { href: string; search: string };
  fetch: typeof fetch;
  EventSource?: new (url: string) => EventSourceLike;
}

// Picks the transport for this window. With the desktop host, window.__kelvraBridge is installed
// here so the host's answers have somewhere to go.
export function createBridge(win: BridgeWindow): Bridge {
  const host = win.kelvraHost;
  if (host && typeof host.postMessage === 'function') {
    const post = host.postMessage as (message: string) => void;
    const bridge = createHostBridge({ postMessage: (message) => post.call(host, message) });
    win.__kelvraBridge = { receive: (message) => bridge.receive(message) };
    return bridge;
  }
  const token = new URLSearchParams(win.location.search).get('token') ?? '';
  const EventSourceImpl = win.EventSource;
  return createHttpBridge({
    token,
    base: win.location.href,
    fetch: (input, init) => win.fetch(input, init),
    openEvents: (url) => {
      if (!EventSourceImpl) throw new Error('this page needs EventSource for service events');
      return new EventSourceImpl(url);
    },
  });
}
