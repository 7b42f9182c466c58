import { act, screen, waitFor } from '@testing-library/react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { catalogueLoaders, catalogueName, loadMessageTable, type CatalogueLoader } from './i18n/catalogues';
import { startPage } from './startPage';
import { createInstallService } from './installService';
import { FakeService } from './testing/fakeService';

let root: Root | undefined;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  document.documentElement.lang = 'en';
  document.documentElement.removeAttribute('dir');
  document.title = 'Kelvra Apps: Install';
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  vi.restoreAllMocks();
});

async function start(service: FakeService, loaders?: ReadonlyMap<string, CatalogueLoader>) {
  await act(async () => {
    root = await startPage(createInstallService(service), document, loaders);
  });
}

async function catalogueTitle(name: string): Promise<string> {
  const raw = (await catalogueLoaders.get(name)!()) as Record<string, string>;
  return raw['desktopWindowsInstaller.index.title'];
}

describe('catalogue names', () => {
  it.each([
    ['en-US', 'default'],
    ['pseudo', 'pseudo'],
    ['pt-BR', 'pt_BR'],
    ['zh-TW', 'zh_TW'],
    ['en-us', 'en_us'],
  ])('%s reads %s', (tag, name) => {
    expect(catalogueName(tag)).toBe(name);
  });

  it('knows the 23 catalogues of the program', () => {
    expect(catalogueLoaders.size).toBe(23);
    expect(catalogueLoaders.has('default')).toBe(true);
  });
});

describe('start of the page', () => {
  it.each([
    { tag: 'he-IL', dir: 'rtl', catalogue: 'he_IL' },
    { tag: 'ar-SA', dir: 'rtl', catalogue: 'ar_SA' },
    { tag: 'fr-FR', dir: 'ltr', catalogue: 'fr_FR' },
    { tag: 'en-US', dir: 'ltr', catalogue: null },
  ])('$tag sets language, direction and the localised title', async ({ tag, dir, catalogue }) => {
    await start(new FakeService({ GetUILocale: tag, IsDarkMode: false }));
    expect(document.documentElement.lang).toBe(tag);
    expect(document.documentElement.dir).toBe(dir);
    expect(document.title).toBe(catalogue ? await catalogueTitle(catalogue) : 'Kelvra Apps: Install');
    expect(document.querySelector('.fui-FluentProvider')?.getAttribute('dir')).toBe(dir);
  });

  it.each([
    { name: 'a locale without a catalogue', answers: { GetUILocale: 'xx-YY' }, lang: 'xx-YY' },
    { name: 'a failed locale call', answers: {}, lang: 'en-US' },
    { name: 'a locale answer that is not text', answers: { GetUILocale: 7 }, lang: 'en-US' },
  ])('shows English texts for $name', async ({ answers, lang }) => {
    const service = new FakeService({ IsDarkMode: false, ...answers });
    const started = start(service);
    if (!('GetUILocale' in answers)) service.fail('GetUILocale', 'no locale');
    await started;
    expect(document.documentElement.lang).toBe(lang);
    expect(document.documentElement.dir).toBe('ltr');
    expect(document.title).toBe('Kelvra Apps: Install');
    expect(screen.getByRole('progressbar', { name: 'Loading apps' })).toBeTruthy();
  });

  it('falls back to English key by key where the locale lacks a text', async () => {
    const loaders = new Map<string, CatalogueLoader>([
      ['default', catalogueLoaders.get('default')!],
      ['fr_FR', async () => ({ 'desktopWindowsInstaller.home.loading': 'Chargement des applications' })],
    ]);
    const table = await loadMessageTable('fr-FR', loaders);
    expect(table.get('desktopWindowsInstaller.home.loading')).toBe('Chargement des applications');
    expect(table.get('desktopWindowsInstaller.action.installAll')).toBe('Get all Apps');

    await start(new FakeService({ GetUILocale: 'fr-FR', IsDarkMode: false }), loaders);
    expect(document.title).toBe('Kelvra Apps: Install');
    expect(screen.getByRole('progressbar', { name: 'Chargement des applications' })).toBeTruthy();
  });

  it.each([
    { dark: true, mode: 'dark' },
    { dark: false, mode: 'light' },
    { dark: 'yes', mode: 'light' },
  ])('asks IsDarkMode once after the first render: $dark gives $mode', async ({ dark, mode }) => {
    const service = new FakeService({ GetUILocale: 'en-US' });
    await start(service);
    // The view has rendered (and asked for its list) before the theme is asked for.
    expect(service.log.indexOf('call GetInitialApps')).toBeLessThan(service.log.indexOf('call IsDarkMode'));
    await act(async () => service.answer('IsDarkMode', dark));
    await waitFor(() => expect(document.querySelector('.fui-FluentProvider')?.getAttribute('data-display-mode')).toBe(mode));
    await act(async () => service.answer('GetInitialApps', { apps: [] }));
    expect(service.callsOf('IsDarkMode')).toEqual([[]]);
  });
});
