import type { Bridge } from './bridge';
import {
  readAvailableApps,
  readUpdateEvent,
  type AppInstallationStatusUpdateEvent,
  type AvailableApps,
} from './apps/records';

// Who asked for an install: a row's own button (Install, Upgrade, Resume) or "Get all Apps".
export type Initiator = 'single_app' | 'all_apps';

// The install service as the page sees it: its seven methods with typed arguments and checked
// results, and its one event. Nothing else in the page names a method or an event.
export interface InstallService {
  getUILocale(): Promise<string>;
  isDarkMode(): Promise<boolean>;
  getInitialApps(): Promise<AvailableApps>;
  getAvailableApps(): Promise<AvailableApps>;
  installOrUpgradeAppByName(appName: string, initiator: Initiator): Promise<void>;
  pauseInstallation(appName: string): Promise<void>;
  // A failed launch is reported by the service through the row's status, not here.
  launchApp(appName: string): Promise<void>;
  // Payloads that name no app are dropped. Returns the unsubscribe function.
  onAppInstallUpdate(handler: (update: AppInstallationStatusUpdateEvent) => void): () => void;
}

function unexpected(method: string, what: string, reply: unknown): Error {
  return new Error(`${method} answered ${JSON.stringify(reply) ?? String(reply)}, not ${what}`);
}

export function createInstallService(bridge: Bridge): InstallService {
  const nothing = async (method: string, ...args: unknown[]): Promise<void> => {
    await bridge.call(method, ...args);
  };

  return {
    async getUILocale() {
      const tag = await bridge.call('GetUILocale');
      if (typeof tag !== 'string' || tag.trim() === '') throw unexpected('GetUILocale', 'a locale tag', tag);
      return tag.trim();
    },
    async isDarkMode() {
      const dark = await bridge.call('IsDarkMode');
      if (typeof dark !== 'boolean') throw unexpected('IsDarkMode', 'true or false', dark);
      return dark;
    },
    getInitialApps: async () => readAvailableApps(await bridge.call('GetInitialApps')),
    getAvailableApps: async () => readAvailableApps(await bridge.call('GetAvailableApps')),
    installOrUpgradeAppByName: (appName, initiator) => nothing('InstallOrUpgradeAppByName', appName, initiator),
    pauseInstallation: (appName) => nothing('PauseInstallation', appName),
    launchApp: (appName) => nothing('LaunchApp', appName),
    onAppInstallUpdate(handler) {
      return bridge.onEvent('appInstallUpdate', (data) => {
        const update = readUpdateEvent(data);
        if (update) handler(update);
        else console.warn('ignored an appInstallUpdate event that names no app', data);
      });
    },
  };
}
