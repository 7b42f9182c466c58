import type { AppInstallationStatus } from '../apps/records';

// A status record as the service sends it: an app on offer, not installed, no progress to show.
export function status(installationStatus: string, more: Partial<AppInstallationStatus> = {}): AppInstallationStatus {
  return {
    isInstalled: false,
    currentVersion: '',
    nextVersion: '1.0.0',
    canUpgrade: true,
    canOpen: false,
    statusMessageKey: '',
    installationStatus,
    installationPercentage: -1,
    ...more,
  };
}
