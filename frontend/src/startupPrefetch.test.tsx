import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { PageRoot } from './PageRoot';
import { loadMessageTable } from './i18n/catalogues';
import { createFormatter, type Formatter } from './i18n/formatter';
import { createInstallService } from './installService';
import { prefetchStartup } from './startupPrefetch';
import { FakeService } from './testing/fakeService';
import { status } from './testing/records';

let english: Formatter;
beforeAll(async () => {
  english = createFormatter('en-US', await loadMessageTable('en-US'));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const list = (...names: string[]) => ({
  title: 'Install Kelvra Apps',
  status: 'loading',
  errorMessage: '',
  apps: names.map((appName) => ({
    appName,
    appByline: '',
    appBylineKey: '',
    iconSrc: 'data:image/png;base64,iVBORw0KGgo=',
    appInstallationStatus: null,
    installByDefault: false,
  })),
});
const progress = (appName: string, installationPercentage: number) => ({
  appName,
  installationStatus: status('InProgress', { installationPercentage, statusMessageKey: 'desktopWindowsInstaller.status.downloadProgress' }),
});
const percentOf = (name: string) =>
  screen.getByRole('listitem', { name }).querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow') ?? null;
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
// Two tasks inside one act scope: the hand-over's own task is queued in the microtasks that follow
// the first, so it runs before the second, whatever the clock's millisecond did in between.
const tick = () =>
  act(async () => {
    await nextTask();
    await nextTask();
  });

function start() {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const fake = new FakeService();
  const service = prefetchStartup(createInstallService(fake));
  const show = () => render(<PageRoot service={service} formatter={english} dir="ltr" />);
  return { fake, service, show };
}

describe('the first list asked for before the view exists', () => {
  it('subscribes, then asks once; the view takes that answer and asks for the full list', async () => {
    const { fake, show } = start();
    expect(fake.log).toEqual(['subscribe appInstallUpdate', 'call GetInitialApps']);
    await act(async () => fake.answer('GetInitialApps', list('Kelvra', 'Calendar')));

    show();
    await tick();
    expect(screen.queryAllByRole('listitem').map((el) => el.getAttribute('aria-label'))).toEqual(['Kelvra', 'Calendar']);
    expect([fake.callsOf('GetInitialApps').length, fake.callsOf('GetAvailableApps').length]).toEqual([1, 1]);
    expect(fake.subscribers('appInstallUpdate')).toBe(1);
  });

  it.each([
    { name: 'answered before the view renders', answerFirst: true, shown: '30' },
    // Updates before the first list are covered by it, as when the view asks itself.
    { name: 'answered after the view renders', answerFirst: false, shown: null },
  ])('updates that came while the list was $name reach the rows in order', async ({ answerFirst, shown }) => {
    const { fake, show } = start();
    if (answerFirst) await act(async () => fake.answer('GetInitialApps', list('Kelvra')));
    fake.emit('appInstallUpdate', progress('Kelvra', 20));
    fake.emit('appInstallUpdate', progress('Kelvra', 30));
    show();
    if (!answerFirst) await act(async () => fake.answer('GetInitialApps', list('Kelvra')));
    await tick();
    expect(percentOf('Kelvra')).toBe(shown);

    await act(async () => fake.emit('appInstallUpdate', progress('Kelvra', 40)));
    expect(percentOf('Kelvra')).toBe('40');
  });

  it('ends the subscription with the view, and a failed first list keeps the spinner', async () => {
    const { fake, show } = start();
    await act(async () => fake.fail('GetInitialApps', 'service down'));
    const view = show();
    await tick();
    expect(screen.getByRole('progressbar', { name: 'Loading apps' })).toBeTruthy();
    expect(fake.callsOf('GetAvailableApps')).toEqual([]);
    view.unmount();
    expect(fake.subscribers('appInstallUpdate')).toBe(0);
  });
});
