import { execFile, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
const buildDir = join(repoRoot, 'build', 'default');

// Set by ctest; the default build tree otherwise.
const devserverPath = process.env.KELVRA_DEVSERVER ?? join(buildDir, 'tools', 'devserver', 'kelvra-devserver');
const servicePath = process.env.KELVRA_SERVICE ?? join(buildDir, 'tools', 'kelvra_service', 'bin', 'kelvra-service');
const simSetupPath = process.env.KELVRA_SIM_SETUP ?? join(buildDir, 'tools', 'kelvra_service', 'bin', 'kelvra-sim-setup');
const emulatorDir = process.env.KELVRA_POWERSHELL_EMULATOR_DIR ?? join(buildDir, 'tools', 'powershell_emulator', 'bin');
export const screenshotDir = process.env.KELVRA_SCREENSHOT_DIR ?? join(repoRoot, 'build', 'e2e-screenshots');

const startTimeoutMs = 15_000;
const stopTimeoutMs = 10_000;

export interface DevServer {
  url: string;
  emit(event: string, payload: unknown): Promise<void>;
  stop(): Promise<void>;
}

export interface DevServerOptions {
  env?: Record<string, string>;
  serviceHost?: string;
  autoInstall?: boolean;
  telemetry?: boolean;
}

// A registry key as the simulated registry file holds it.
interface RegistryKey {
  keys?: Record<string, RegistryKey>;
  values?: Record<string, { type: string; data: unknown }>;
}

// The registry tree that gives a dark app theme (AppsUseLightTheme = 0).
function darkThemeTree(): Record<string, RegistryKey> {
  const personalize = { values: { AppsUseLightTheme: { type: 'REG_DWORD', data: 0 } } };
  const path = ['Software', 'Microsoft', 'Windows', 'CurrentVersion', 'Themes'];
  const software = path.reduceRight<RegistryKey>((inner, name) => ({ keys: { [name]: inner } }), {
    keys: { Personalize: personalize },
  });
  return { HKCU: software };
}

// Resolves with the first line of a stream that matches, or rejects when the child ends first or the
// time runs out.
function waitForLine(
  child: ChildProcessWithoutNullStreams,
  match: (line: string) => boolean,
  what: string,
  timeoutMs = startTimeoutMs,
) {
  return new Promise<string>((resolvePromise, reject) => {
    let buffer = '';
    const timer = setTimeout(() => done(new Error(`${what}: not within ${timeoutMs} ms`)), timeoutMs);
    const onData = (chunk: Buffer) => {
      buffer += chunk.toString('utf8');
      let end: number;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        if (match(line)) return done(undefined, line);
      }
    };
    const onExit = (code: number | null) => done(new Error(`${what}: the process ended (${code}) first`));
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

// Ends a child started in a process group of its own: asks it first (the given way), then kills what is
// left of its group (setup programs, PowerShell runs it abandoned).
async function stopGroup(child: ChildProcessWithoutNullStreams, ask: () => void): Promise<void> {
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((r) => child.once('exit', r));
    ask();
    const timer = setTimeout(() => child.kill('SIGKILL'), stopTimeoutMs);
    await exited;
    clearTimeout(timer);
  }
  try {
    process.kill(-(child.pid as number), 'SIGKILL');
  } catch {
    // The group is already empty.
  }
}

function spawnInGroup(path: string, args: string[], env: NodeJS.ProcessEnv): ChildProcessWithoutNullStreams {
  const child = spawn(path, args, { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  child.stderr.on('data', (chunk: Buffer) => process.stderr.write(chunk));
  return child;
}

export async function startDevServer(options: DevServerOptions = {}): Promise<DevServer> {
  const args: string[] = [];
  if (options.serviceHost) args.push('--service-host', options.serviceHost);
  if (options.autoInstall) args.push('--auto-install');
  if (options.telemetry) args.push('--telemetry');
  const child = spawnInGroup(devserverPath, args, { ...process.env, ...options.env });
  let line: string;
  try {
    line = await waitForLine(child, (l) => l.startsWith('page: '), 'kelvra-devserver page address');
  } catch (err) {
    await stopGroup(child, () => child.kill('SIGTERM'));
    throw err;
  }
  const url = line.slice('page: '.length).trim();
  return {
    url,
    async emit(event, payload) {
      const echoed = waitForLine(child, (l) => l === `emitted ${event}`, `kelvra-devserver echo of ${event}`);
      child.stdin.write(`emit ${event} ${JSON.stringify(payload)}\n`);
      await echoed;
    },
    stop: () => stopGroup(child, () => child.stdin.end('quit\n')),
  };
}

// The local Kelvra service with its own state folder.
class KelvraService {
  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly stateDir: string,
    readonly host: string,
  ) {}

  static async start(stateDir: string): Promise<KelvraService> {
    const child = spawnInGroup(servicePath, ['--state', stateDir, '--port', '0'], process.env);
    const prefix = 'kelvra-service: listening on https://';
    try {
      const line = await waitForLine(child, (l) => l.startsWith(prefix), 'kelvra-service');
      return new KelvraService(child, stateDir, line.slice(prefix.length).trim());
    } catch (err) {
      await stopGroup(child, () => child.kill('SIGTERM'));
      throw err;
    }
  }

  stop(): Promise<void> {
    return stopGroup(this.child, () => this.child.kill('SIGTERM'));
  }
}

function readLines(path: string): string[] {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((l) => l.trim() !== '');
}

// Finds a key by its path, ignoring letter case as the Windows registry does.
function registryKey(root: RegistryKey | undefined, path: string[]): RegistryKey | undefined {
  let key = root;
  for (const name of path) {
    const children: Record<string, RegistryKey> = key?.keys ?? {};
    const found = Object.keys(children).find((k) => k.toLowerCase() === name.toLowerCase());
    key = found === undefined ? undefined : children[found];
  }
  return key;
}

function subkeyValues(key: RegistryKey | undefined, value: string): string[] {
  return Object.values(key?.keys ?? {}).map((k) => String(k.values?.[value]?.data ?? ''));
}

const uninstallPath = ['SOFTWARE', 'Microsoft', 'Windows', 'CurrentVersion', 'Uninstall'];
const packagesPath = [
  'Software', 'Classes', 'Local Settings', 'Software', 'Microsoft', 'Windows', 'CurrentVersion', 'AppModel',
  'Repository', 'Packages',
];

export interface Upload {
  event_type: string;
  event_properties?: Record<string, unknown>;
  insert_id?: string;
}

// A fresh simulated Windows machine in a temporary folder, answered by its own local Kelvra service.
// Every development server started through it shares its environment; dispose() ends them all and the
// service, and removes the folder.
export class SimulatedMachine {
  private readonly servers: DevServer[] = [];

  private constructor(
    readonly dir: string,
    private readonly service: KelvraService,
  ) {}

  static async create(): Promise<SimulatedMachine> {
    const dir = mkdtempSync(join(tmpdir(), 'kelvra-e2e-'));
    try {
      for (const sub of ['LocalAppData', 'runtime', 'service']) mkdirSync(join(dir, sub));
      chmodSync(join(dir, 'runtime'), 0o700);
      writeFileSync(join(dir, 'ps-faults.json'), '{}');
      return new SimulatedMachine(dir, await KelvraService.start(join(dir, 'service')));
    } catch (err) {
      rmSync(dir, { recursive: true, force: true });
      throw err;
    }
  }

  get serviceHost(): string {
    return this.service.host;
  }

  private get registryPath(): string {
    return join(this.dir, 'registry.json');
  }

  // What the installer reads of the machine; proxies cleared, the service's CA trusted.
  env(): Record<string, string> {
    const ca = join(this.service.stateDir, 'ca.pem');
    const inherited = Object.fromEntries(
      Object.entries(process.env).filter(
        (entry): entry is [string, string] => entry[1] !== undefined && !/^(https?|all|no)_proxy$/i.test(entry[0]),
      ),
    );
    return {
      ...inherited,
      KELVRA_INSTALLER_LOCALE: 'en-US',
      KELVRA_SIM_REGISTRY: this.registryPath,
      LOCALAPPDATA: join(this.dir, 'LocalAppData'),
      XDG_RUNTIME_DIR: join(this.dir, 'runtime'),
      KELVRA_PS_STARTED: join(this.dir, 'started-uris.txt'),
      KELVRA_PS_FAULTS: join(this.dir, 'ps-faults.json'),
      PATH: `${emulatorDir}:${process.env.PATH ?? ''}`,
      SSL_CERT_FILE: ca,
      CURL_CA_BUNDLE: ca,
    };
  }

  // A development server for this machine and its service; the environment adds to (or overrides)
  // the machine's.
  async startDevServer(options: Omit<DevServerOptions, 'serviceHost'> = {}): Promise<DevServer> {
    const server = await startDevServer({
      ...options,
      serviceHost: this.service.host,
      env: { ...this.env(), ...options.env },
    });
    this.servers.push(server);
    return server;
  }

  // The service's fault switches, read on every request.
  setServiceFaults(faults: Record<string, unknown>): void {
    writeFileSync(join(this.service.stateDir, 'faults.json'), JSON.stringify(faults));
  }

  // The PowerShell emulator's fault switches, read by every run.
  setEmulatorFaults(faults: Record<string, unknown>): void {
    writeFileSync(join(this.dir, 'ps-faults.json'), JSON.stringify(faults));
  }

  // The app theme setting of the machine (before any server starts: it writes the registry file).
  useDarkTheme(): void {
    writeFileSync(this.registryPath, JSON.stringify(darkThemeTree()));
  }

  // An install by an older setup program, as the simulated setup program leaves it.
  async seedLegacyInstall(name: string, version: string): Promise<void> {
    await promisify(execFile)(simSetupPath, ['install', '--name', name, '--version', version, '/s'], {
      env: this.env(),
      timeout: startTimeoutMs,
    });
  }

  // "<METHOD> <path> <status>" per request the service answered.
  requests(): string[] {
    return readLines(join(this.service.stateDir, 'requests.log'));
  }

  // The events the service accepted.
  uploads(): Upload[] {
    return readLines(join(this.service.stateDir, 'uploads.jsonl')).map((l) => JSON.parse(l) as Upload);
  }

  // The targets the emulator's Start-Process was given, in order.
  startedUris(): string[] {
    return readLines(join(this.dir, 'started-uris.txt')).map((l) => JSON.parse(l) as string);
  }

  private registry(): Record<string, RegistryKey> {
    if (!existsSync(this.registryPath)) return {};
    return JSON.parse(readFileSync(this.registryPath, 'utf8')) as Record<string, RegistryKey>;
  }

  // DisplayName of every HKCU uninstall entry (setup-program installs).
  uninstallEntries(): string[] {
    return subkeyValues(registryKey(this.registry().HKCU, uninstallPath), 'DisplayName');
  }

  // DisplayName of every installed package.
  packages(): string[] {
    return subkeyValues(registryKey(this.registry().HKCU, packagesPath), 'DisplayName');
  }

  async dispose(): Promise<void> {
    try {
      await Promise.allSettled(this.servers.splice(0).map((s) => s.stop()));
      await this.service.stop();
    } finally {
      rmSync(this.dir, { recursive: true, force: true });
    }
  }
}
