import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');

// Set by ctest; the default build tree otherwise.
const devserverPath =
  process.env.KELVRA_DEVSERVER ?? join(repoRoot, 'build', 'default', 'tools', 'devserver', 'kelvra-devserver');
export const screenshotDir = process.env.KELVRA_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'e2e-screenshots');

export interface DevServer {
  url: string;
  emit(event: string, payload: unknown): Promise<void>;
  stop(): Promise<void>;
}

// A simulated registry whose app theme is dark (AppsUseLightTheme = 0).
export function darkRegistry(): { path: string; remove(): void } {
  const dir = mkdtempSync(join(tmpdir(), 'kelvra-e2e-'));
  const path = join(dir, 'registry.json');
  const personalize = { values: { AppsUseLightTheme: { type: 'REG_DWORD', data: 0 } } };
  const tree = {
    HKCU: {
      keys: {
        Software: {
          keys: {
            Microsoft: {
              keys: {
                Windows: { keys: { CurrentVersion: { keys: { Themes: { keys: { Personalize: personalize } } } } } },
              },
            },
          },
        },
      },
    },
  };
  writeFileSync(path, JSON.stringify(tree));
  return { path, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

function waitForLine(child: ChildProcessWithoutNullStreams, match: (line: string) => boolean, what: string) {
  return new Promise<string>((resolvePromise, reject) => {
    let buffer = '';
    const timer = setTimeout(() => done(new Error(`kelvra-devserver: no ${what} within 15 s`)), 15_000);
    const onData = (chunk: Buffer) => {
      buffer += chunk.toString('utf8');
      let end: number;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        if (match(line)) return done(undefined, line);
      }
    };
    const onExit = (code: number | null) => done(new Error(`kelvra-devserver ended (${code}) before ${what}`));
    function done(err?: Error, line?: string) {
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('exit', onExit);
      if (err) reject(err);
      else resolvePromise(line as string);
    }
    child.stdout.on('data', onData);
    child.on('exit', onExit);
  });
}

export async function startDevServer(env: Record<string, string> = {}): Promise<DevServer> {
  const child = spawn(devserverPath, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stderr.on('data', (chunk: Buffer) => process.stderr.write(chunk));
  const line = await waitForLine(child, (l) => l.startsWith('page: '), 'page address');
  const url = line.slice('page: '.length).trim();
  return {
    url,
    async emit(event, payload) {
      const echoed = waitForLine(child, (l) => l === `emitted ${event}`, `echo of ${event}`);
      child.stdin.write(`emit ${event} ${JSON.stringify(payload)}\n`);
      await echoed;
    },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.stdin.end('quit\n');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}
