import { describe, expect, it } from 'vitest';
import { applyStatusUpdate, installAllCandidates, mergeLists, ringValue } from './listRules';
import { readAvailableApps, readUpdateEvent, type AppInstallationStatus, type AvailableApp, type AvailableApps } from './records';
import { status } from '../testing/records';

function app(appName: string, appInstallationStatus: AppInstallationStatus | null = null): AvailableApp {
  return { appName, appByline: '', appBylineKey: '', iconSrc: '', appInstallationStatus, installByDefault: false };
}

function list(apps: AvailableApp[] | null, status = 'supported'): AvailableApps {
  return { title: 't', status, errorMessage: apps ? 'Not loaded' : 'failed', apps };
}

const names = (l: AvailableApps) => l.apps?.map((a) => `${a.appName}:${a.appInstallationStatus?.installationStatus ?? 'none'}`) ?? null;

describe('mergeLists', () => {
  it.each([
    {
      name: 'no stored list takes the fresh one',
      current: null,
      fresh: list([app('A', status(''))]),
      expected: ['A:'],
    },
    {
      name: 'no active row takes the fresh statuses, placeholders included',
      current: list([app('A'), app('B', status(''))]),
      fresh: list([app('B', status('')), app('C', status(''))]),
      expected: ['B:', 'C:'],
    },
    {
      name: 'no active row keeps a missing fresh list missing',
      current: list([app('A', status('Skipped'))]),
      fresh: list(null, 'error'),
      expected: null,
    },
    {
      name: 'an installing row keeps its live status, the others take the fresh ones',
      current: list([app('A', status('InProgress', { installationPercentage: 40 })), app('B')]),
      fresh: list([app('A', status('')), app('B', status('', { isInstalled: true }))]),
      expected: ['A:InProgress', 'B:'],
    },
    {
      name: 'active rows the fresh list does not name are appended in their order',
      current: list([app('P', status('Paused')), app('X'), app('E', status('Error')), app('S', status('Success'))]),
      fresh: list([app('S', status('')), app('N', status(''))]),
      expected: ['S:Success', 'N:', 'P:Paused', 'E:Error'],
    },
    {
      name: 'a missing fresh list with an installing row shows that row',
      current: list([app('A', status('InProgress')), app('B')]),
      fresh: list(null, 'error'),
      expected: ['A:InProgress'],
    },
  ])('$name', ({ current, fresh, expected }) => {
    const merged = mergeLists(current, fresh);
    expect(names(merged)).toEqual(expected);
    expect(merged.status).toBe(fresh.status);
    expect(merged.errorMessage).toBe(fresh.errorMessage);
  });

  it('keeps the fresh row but the live status record of an active app', () => {
    const live = status('InProgress', { installationPercentage: 40, statusMessageKey: 'desktopWindowsInstaller.status.installingApp' });
    const fresh = { ...app('A', status('')), appByline: 'From the manifest', iconSrc: 'data:image/png;base64,AA==' };
    const [row] = mergeLists(list([app('A', live)]), list([fresh])).apps!;
    expect(row).toEqual({ ...fresh, appInstallationStatus: live });
  });
});

describe('applyStatusUpdate', () => {
  const stored = list([app('A', status('')), app('B')]);

  it('replaces the status of the named row only', () => {
    const next = applyStatusUpdate(stored, { appName: 'B', installationStatus: status('InProgress') });
    expect(names(next)).toEqual(['A:', 'B:InProgress']);
    expect(next.apps![0]).toBe(stored.apps![0]);
  });

  it.each([
    { name: 'an unknown app name', list: stored, appName: 'Z' },
    { name: 'a list that failed to load', list: list(null, 'error'), appName: 'A' },
    { name: 'a name that differs in letter case', list: stored, appName: 'a' },
  ])('adds no row for $name', ({ list: l, appName }) => {
    expect(applyStatusUpdate(l, { appName, installationStatus: status('InProgress') })).toBe(l);
  });
});

describe('installAllCandidates', () => {
  it('takes pending and failed rows that offer an install or upgrade, in list order', () => {
    const apps = [
      app('pending', status('')),
      app('running', status('InProgress')),
      app('paused', status('Paused')),
      app('done', status('Success')),
      app('failed', status('Error')),
      app('upToDate', status('', { canUpgrade: false, isInstalled: true })),
      app('failedNoOffer', status('Error', { canUpgrade: false })),
      app('placeholder', null),
      app('pendingUpgrade', status('', { isInstalled: true })),
    ];
    expect(installAllCandidates(apps).map((a) => a.appName)).toEqual(['pending', 'failed', 'pendingUpgrade']);
  });
});

describe('ringValue', () => {
  it.each([
    { percentage: -1, expected: null },
    { percentage: -50, expected: null },
    { percentage: 0, expected: 0 },
    { percentage: 42, expected: 42 },
    { percentage: 150, expected: 100 },
  ])('percentage $percentage gives $expected', ({ percentage, expected }) => {
    expect(ringValue(status('InProgress', { installationPercentage: percentage }))).toBe(expected);
  });

  it('draws no ring for a row without a status', () => {
    expect(ringValue(null)).toBeNull();
  });
});

describe('reading replies', () => {
  it('fills missing fields with their defaults and keeps a missing list missing', () => {
    expect(readAvailableApps({ apps: null })).toEqual({ title: '', status: '', errorMessage: '', apps: null });
    expect(readAvailableApps({ errorMessage: 'x' }).apps).toBeNull();
    const { apps } = readAvailableApps({
      apps: [{ appName: 'A', appInstallationStatus: { canUpgrade: true } }, 'junk', { appName: 'A' }, { appName: 'B', installByDefault: 'yes' }],
    });
    expect(apps).toEqual([
      { ...app('A', { ...status(''), nextVersion: '', installationPercentage: 0, statusMessageParams: undefined }) },
      app('B'),
    ]);
  });

  it.each([null, 'text', [], 3])('treats %j as a failed list call', (raw) => {
    expect(() => readAvailableApps(raw)).toThrow('the app list reply is not an object');
  });

  it('reads events only when they name an app', () => {
    expect(readUpdateEvent({ appName: 'A', installationStatus: null })).toEqual({ appName: 'A', installationStatus: null });
    expect(readUpdateEvent({ installationStatus: {} })).toBeNull();
    expect(readUpdateEvent('A')).toBeNull();
  });
});
