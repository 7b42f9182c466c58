import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { darkRegistry, repoRoot, screenshotDir, startDevServer, type DevServer } from './devserver';

type Catalogue = Record<string, string | { defaultMessage?: string }>;
function catalogueText(folder: string, key: string): string {
  const catalogue = JSON.parse(readFileSync(join(repoRoot, 'src', 'i18n', folder, 'messages.json'), 'utf8')) as Catalogue;
  const entry = catalogue[key];
  return typeof entry === 'string' ? entry : (entry?.defaultMessage ?? '');
}

async function shoot(page: Page, name: string) {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, name);
  await page.screenshot({ path });
  test.info().annotations.push({ type: 'screenshot', description: path });
}

let server: DevServer | undefined;
test.afterEach(async () => {
  await server?.stop();
  server = undefined;
});

test('the page loads and its calls reach the C++ service', async ({ page }) => {
  server = await startDevServer({ KELVRA_INSTALLER_LOCALE: 'en-US' });
  const methods: string[] = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/bridge/call')) methods.push((JSON.parse(request.postData() ?? '{}') as { method: string }).method);
  });
  const initial = page.waitForResponse(
    (r) => r.url().endsWith('/bridge/call') && (r.request().postData() ?? '').includes('GetInitialApps'),
  );
  await page.goto(server.url);

  const reply = (await (await initial).json()) as { result: { title: string; apps: { appName: string }[] } };
  expect(reply.result.title).toBe('Install Kelvra Apps Dev');
  expect(reply.result.apps.map((a) => a.appName)).toEqual(['Kelvra Dev', 'Kelvra Calendar']);

  await expect(page.getByText('Kelvra Dev', { exact: true })).toBeVisible();
  await expect(page.getByText(catalogueText('default', 'desktopWindowsInstaller.apps.kelvra.byline'))).toBeVisible();
  await expect(page).toHaveTitle('Kelvra Apps: Install');
  await expect(page.locator('html')).toHaveAttribute('lang', 'en-US');
  await expect.poll(() => methods).toEqual(expect.arrayContaining(['GetUILocale', 'IsDarkMode', 'GetInitialApps', 'GetAvailableApps']));
  await shoot(page, 'page-light.png');
});

test('a status event from the service reaches the page', async ({ page }) => {
  server = await startDevServer({ KELVRA_INSTALLER_LOCALE: 'en-US' });
  const streamOpen = page.waitForResponse((r) => r.url().includes('/bridge/events'));
  await page.goto(server.url);
  await expect(page.getByText('Kelvra Dev', { exact: true })).toBeVisible();
  await streamOpen;
  await expect(page.getByRole('progressbar')).toHaveCount(0);

  await server.emit('appInstallUpdate', {
    appName: 'Kelvra Dev',
    installationStatus: {
      isInstalled: false,
      currentVersion: '',
      nextVersion: '1.2.0',
      canUpgrade: true,
      canOpen: false,
      statusMessageKey: 'desktopWindowsInstaller.status.startingApp',
      installationStatus: 'InProgress',
      installationPercentage: 40,
    },
  });
  await expect(page.getByText(catalogueText('default', 'desktopWindowsInstaller.status.startingApp'))).toBeVisible();
  await expect(page.getByRole('progressbar')).toHaveCount(1);
  await shoot(page, 'page-event.png');
});

test('a dark app theme gives the dark page', async ({ page }) => {
  const registry = darkRegistry();
  try {
    server = await startDevServer({ KELVRA_INSTALLER_LOCALE: 'en-US', KELVRA_SIM_REGISTRY: registry.path });
    await page.goto(server.url);
    await expect(page.getByText('Kelvra Dev', { exact: true })).toBeVisible();
    // The page asks IsDarkMode after its first render; the body then takes the dark background.
    await expect
      .poll(async () =>
        page.evaluate(() => {
          const [r, g, b] = (getComputedStyle(document.body).backgroundColor.match(/\d+/g) ?? ['255', '255', '255']).map(Number);
          return r + g + b;
        }),
      )
      .toBeLessThan(200);
    await shoot(page, 'page-dark.png');
  } finally {
    registry.remove();
  }
});

test('a right-to-left locale mirrors the page', async ({ page }) => {
  server = await startDevServer({ KELVRA_INSTALLER_LOCALE: 'he-IL' });
  await page.goto(server.url);
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await expect(page.locator('html')).toHaveAttribute('lang', 'he-IL');
  await expect(page.getByText(catalogueText('he_IL', 'desktopWindowsInstaller.apps.kelvra.byline'))).toBeVisible();
  await shoot(page, 'page-rtl-he-IL.png');
});
