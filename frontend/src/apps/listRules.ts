import type { AppInstallationStatus, AppInstallationStatusUpdateEvent, AvailableApp, AvailableApps } from './records';

const activeStates = new Set(['InProgress', 'Paused', 'Error', 'Success']);

function isActive(app: AvailableApp): boolean {
  return activeStates.has(app.appInstallationStatus?.installationStatus ?? '');
}

// The full list replaces the first one, except that rows an operation has touched keep their live
// status, and stay even when the full list does not name them.
export function mergeLists(current: AvailableApps | null, fresh: AvailableApps): AvailableApps {
  const active = new Map<string, AvailableApp>();
  for (const app of current?.apps ?? []) {
    if (isActive(app)) active.set(app.appName, app);
  }
  if (active.size === 0) return fresh;

  const apps: AvailableApp[] = [];
  for (const app of fresh.apps ?? []) {
    const live = active.get(app.appName);
    if (live) {
      active.delete(app.appName);
      apps.push({ ...app, appInstallationStatus: live.appInstallationStatus });
    } else {
      apps.push(app);
    }
  }
  apps.push(...active.values());
  return { ...fresh, apps };
}

// An event only ever changes the status of an existing row.
export function applyStatusUpdate(list: AvailableApps, update: AppInstallationStatusUpdateEvent): AvailableApps {
  if (!list.apps) return list;
  const index = list.apps.findIndex((app) => app.appName === update.appName);
  if (index < 0) return list;
  const apps = list.apps.slice();
  apps[index] = { ...apps[index], appInstallationStatus: update.installationStatus };
  return { ...list, apps };
}

// Rows "Get all Apps" starts: an install or upgrade is offered and nothing runs or has just finished.
export function installAllCandidates(apps: readonly AvailableApp[]): AvailableApp[] {
  return apps.filter((app) => {
    const status = app.appInstallationStatus;
    return status !== null && status.canUpgrade && (status.installationStatus === '' || status.installationStatus === 'Error');
  });
}

export function showsActions(status: AppInstallationStatus | null): boolean {
  const state = status?.installationStatus ?? '';
  return state !== 'InProgress' && state !== 'Paused';
}

export function openDisabled(status: AppInstallationStatus | null): boolean {
  const state = status?.installationStatus ?? '';
  return state === 'InProgress' || state === 'Error';
}

// The ring's value, or null when no ring is drawn.
export function ringValue(status: AppInstallationStatus | null): number | null {
  if (!status || status.installationPercentage < 0) return null;
  return Math.min(100, status.installationPercentage);
}
