import { afterEach, describe, expect, it, vi } from 'vitest';
import { createInstallService, type InstallService } from './installService';
import { FakeService } from './testing/fakeService';
import { status } from './testing/records';

afterEach(() => vi.restoreAllMocks());

const answers = {
  GetUILocale: ' he-IL ',
  IsDarkMode: true,
  GetInitialApps: { title: 'T', apps: [{ appName: 'Kelvra' }] },
  GetAvailableApps: { errorMessage: 'failed' },
  InstallOrUpgradeAppByName: null,
  PauseInstallation: null,
  LaunchApp: null,
};

describe('install service facade', () => {
  it.each<{ name: string; use: (s: InstallService) => Promise<unknown>; sends: unknown[]; gives: unknown }>([
    { name: 'getUILocale', use: (s) => s.getUILocale(), sends: ['GetUILocale'], gives: 'he-IL' },
    { name: 'isDarkMode', use: (s) => s.isDarkMode(), sends: ['IsDarkMode'], gives: true },
    {
      name: 'getInitialApps',
      use: (s) => s.getInitialApps(),
      sends: ['GetInitialApps'],
      gives: { title: 'T', status: '', errorMessage: '', apps: [expect.objectContaining({ appName: 'Kelvra', appInstallationStatus: null })] },
    },
    {
      name: 'getAvailableApps',
      use: (s) => s.getAvailableApps(),
      sends: ['GetAvailableApps'],
      gives: { title: '', status: '', errorMessage: 'failed', apps: null },
    },
    {
      name: 'installOrUpgradeAppByName',
      use: (s) => s.installOrUpgradeAppByName('Kelvra', 'all_apps'),
      sends: ['InstallOrUpgradeAppByName', 'Kelvra', 'all_apps'],
      gives: undefined,
    },
    { name: 'pauseInstallation', use: (s) => s.pauseInstallation('Kelvra'), sends: ['PauseInstallation', 'Kelvra'], gives: undefined },
    { name: 'launchApp', use: (s) => s.launchApp('Kelvra'), sends: ['LaunchApp', 'Kelvra'], gives: undefined },
  ])('$name calls its method with its arguments and reads the answer', async ({ use, sends, gives }) => {
    const bridge = new FakeService(answers);
    await expect(use(createInstallService(bridge))).resolves.toEqual(gives);
    const [method, ...args] = sends;
    expect(bridge.calls).toEqual([{ method, args }]);
  });

  it.each([
    { name: 'a locale that is not text', use: (s: InstallService) => s.getUILocale(), reply: { GetUILocale: 7 }, error: 'GetUILocale answered 7, not a locale tag' },
    { name: 'an empty locale', use: (s: InstallService) => s.getUILocale(), reply: { GetUILocale: ' ' }, error: 'GetUILocale answered " ", not a locale tag' },
    { name: 'a theme that is not a boolean', use: (s: InstallService) => s.isDarkMode(), reply: { IsDarkMode: 'yes' }, error: 'IsDarkMode answered "yes", not true or false' },
    { name: 'a list that is not a record', use: (s: InstallService) => s.getInitialApps(), reply: { GetInitialApps: [] }, error: 'the app list reply is not an object' },
  ])('rejects $name', async ({ use, reply, error }) => {
    await expect(use(createInstallService(new FakeService(reply)))).rejects.toThrow(new Error(error));
  });

  it('passes on status events that name an app, read as status records, and stops on unsubscribe', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = new FakeService();
    const seen: unknown[] = [];
    const stop = createInstallService(bridge).onAppInstallUpdate((update) => seen.push(update));
    expect(bridge.log).toEqual(['subscribe appInstallUpdate']);
    bridge.emit('appInstallUpdate', { installationStatus: status('InProgress') });
    bridge.emit('appInstallUpdate', { appName: 'Kelvra', installationStatus: { installationStatus: 'Paused' } });
    stop();
    bridge.emit('appInstallUpdate', { appName: 'Late', installationStatus: null });
    expect(seen).toEqual([{ appName: 'Kelvra', installationStatus: expect.objectContaining({ installationStatus: 'Paused', installationPercentage: 0 }) }]);
    expect(bridge.subscribers('appInstallUpdate')).toBe(0);
  });
});
