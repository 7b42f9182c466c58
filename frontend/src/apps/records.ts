// The list and status records as the service sends them, read defensively: a missing string is empty,
// a missing boolean false, a missing percentage 0, and a missing list stays missing (that is how the
// service says the list failed to load).

export type StepState = '' | 'InProgress' | 'Error' | 'Paused' | 'Success' | 'Skipped';

export interface AppInstallationStatus {
  isInstalled: boolean;
  currentVersion: string;
  nextVersion: string;
  canUpgrade: boolean;
  canOpen: boolean;
  statusMessageKey: string;
  statusMessageParams?: Record<string, unknown>;
  installationStatus: string;
  installationPercentage: number;
}

export interface AvailableApp {
  appName: string;
  appByline: string;
  appBylineKey: string;
  iconSrc: string;
  appInstallationStatus: AppInstallationStatus | null;
  installByDefault: boolean;
}

export interface AvailableApps {
  title: string;
  status: string;
  errorMessage: string;
  apps: AvailableApp[] | null;
}

export interface AppInstallationStatusUpdateEvent {
  appName: string;
  installationStatus: AppInstallationStatus | null;
}

type Fields = Record<string, unknown>;

function isFields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const flag = (value: unknown): boolean => value === true;

export function readStatus(raw: unknown): AppInstallationStatus | null {
  if (!isFields(raw)) return null;
  const percentage = raw.installationPercentage;
  return {
    isInstalled: flag(raw.isInstalled),
    currentVersion: text(raw.currentVersion),
    nextVersion: text(raw.nextVersion),
    canUpgrade: flag(raw.canUpgrade),
    canOpen: flag(raw.canOpen),
    statusMessageKey: text(raw.statusMessageKey),
    statusMessageParams: isFields(raw.statusMessageParams) ? raw.statusMessageParams : undefined,
    installationStatus: text(raw.installationStatus),
    installationPercentage: typeof percentage === 'number' && Number.isFinite(percentage) ? Math.trunc(percentage) : 0,
  };
}

function readApp(raw: Fields): AvailableApp {
  return {
    appName: text(raw.appName),
    appByline: text(raw.appByline),
    appBylineKey: text(raw.appBylineKey),
    iconSrc: text(raw.iconSrc),
    appInstallationStatus: readStatus(raw.appInstallationStatus),
    installByDefault: flag(raw.installByDefault),
  };
}

// Throws when the reply is not a list record at all, so the caller treats it like a failed call.
export function readAvailableApps(raw: unknown): AvailableApps {
  if (!isFields(raw)) throw new Error('the app list reply is not an object');
  let apps: AvailableApp[] | null = null;
  if (Array.isArray(raw.apps)) {
    const seen = new Set<string>();
    apps = [];
    for (const entry of raw.apps) {
      if (!isFields(entry)) continue;
      const app = readApp(entry);
      // Names key rows, events and calls; a repeated name would make two rows answer to one event.
      if (seen.has(app.appName)) continue;
      seen.add(app.appName);
      apps.push(app);
    }
  }
  return { title: text(raw.title), status: text(raw.status), errorMessage: text(raw.errorMessage), apps };
}

// Null for a payload that names no app.
export function readUpdateEvent(raw: unknown): AppInstallationStatusUpdateEvent | null {
  if (!isFields(raw) || typeof raw.appName !== 'string') return null;
  return { appName: raw.appName, installationStatus: readStatus(raw.installationStatus) };
}
