import type { Bridge, EventHandler } from '../bridge';

interface Waiter {
  resolve(value: unknown): void;
  reject(reason: Error): void;
}

// Stands in for the install service behind the bridge: records every call and subscription in one
// log, answers the methods listed in `answers` at once, and holds the others until the test answers.
export class FakeService implements Bridge {
  readonly log: string[] = [];
  readonly calls: { method: string; args: unknown[] }[] = [];
  private readonly waiting = new Map<string, Waiter[]>();
  private readonly handlers = new Map<string, Set<EventHandler>>();

  constructor(private readonly answers: Record<string, unknown> = { IsDarkMode: false }) {}

  call(method: string, ...args: unknown[]): Promise<unknown> {
    this.log.push(`call ${method}`);
    this.calls.push({ method, args });
    if (method in this.answers) return Promise.resolve(this.answers[method]);
    return new Promise((resolve, reject) => {
      const list = this.waiting.get(method) ?? [];
      list.push({ resolve, reject });
      this.waiting.set(method, list);
    });
  }

  onEvent(name: string, handler: EventHandler): () => void {
    this.log.push(`subscribe ${name}`);
    const set = this.handlers.get(name) ?? new Set();
    set.add(handler);
    this.handlers.set(name, set);
    return () => {
      this.log.push(`unsubscribe ${name}`);
      set.delete(handler);
    };
  }

  subscribers(name: string): number {
    return this.handlers.get(name)?.size ?? 0;
  }

  emit(name: string, data: unknown): void {
    for (const handler of this.handlers.get(name) ?? []) handler(data);
  }

  private next(method: string): Waiter {
    const waiter = this.waiting.get(method)?.shift();
    if (!waiter) throw new Error(`${method} has not been called`);
    return waiter;
  }

  answer(method: string, value: unknown): void {
    this.next(method).resolve(value);
  }

  fail(method: string, message: string): void {
    this.next(method).reject(new Error(message));
  }

  callsOf(method: string): unknown[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }
}
