import { expect, test, type Page, type Route } from '@playwright/test';
import { startDevServer, type DevServer } from './devserver';
import { shoot } from './fixtures';

// The window's client area is 575 x (200 + 42 × rows) CSS px. The page is served by the development
// server; its two list calls are answered here with a list of any length.

const windowHeight = (rows: number) => 200 + 42 * rows;

function statusFor(i: number) {
  const base = { currentVersion: '', nextVersion: '2.0.0', installationPercentage: -1 };
  switch (i % 4) {
    case 0:
      return { ...base, isInstalled: false, canUpgrade: true, canOpen: false, statusMessageKey: '', installationStatus: '' };
    case 1:
      return { ...base, isInstalled: true, canUpgrade: true, canOpen: true, statusMessageKey: '', installationStatus: '' };
    case 2:
      return {
        ...base,
        isInstalled: false,
        canUpgrade: true,
        canOpen: false,
        statusMessageKey: 'desktopWindowsInstaller.status.downloadProgress',
        statusMessageParams: { downloaded: 1234, total: 5678 },
        installationStatus: 'InProgress',
        installationPercentage: 45,
      };
    default:
      return {
        ...base,
        isInstalled: true,
        canUpgrade: true,
        canOpen: true,
        statusMessageKey: 'desktopWindowsInstaller.status.installError',
        statusMessageParams: { error: 'the package could not be registered because another version is in use' },
        installationStatus: 'Error',
      };
  }
}

function appList(rows: number) {
  return {
    title: 'Install Kelvra Apps',
    status: 'supported',
    errorMessage: '',
    apps: Array.from({ length: rows }, (_, i) => ({
      appName: `Kelvra App ${i + 1}`,
      appByline: i % 3 === 0 ? 'A tagline long enough to need more room than the row can give it' : '',
      appBylineKey: 'desktopWindowsInstaller.apps.kelvra.byline',
      iconSrc: '/appicon.png',
      appInstallationStatus: statusFor(i),
      installByDefault: false,
    })),
  };
}

async function showRows(page: Page, server: DevServer, rows: number, height = windowHeight(rows)) {
  await page.setViewportSize({ width: 575, height });
  await page.route('**/bridge/call', async (route: Route) => {
    const { method } = JSON.parse(route.request().postData() ?? '{}') as { method?: string };
    if (method === 'GetInitialApps' || method === 'GetAvailableApps') {
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result: appList(rows) }) });
    } else {
      await route.fallback();
    }
  });
  await page.goto(server.url);
  await expect(page.getByRole('listitem')).toHaveCount(rows);
}

// Page-level overflow, and the list's own.
function overflow(page: Page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    const list = document.querySelector('[role="list"]') as HTMLElement;
    return {
      pageScrolls: root.scrollHeight > window.innerHeight || root.scrollWidth > window.innerWidth,
      listScrolls: list.scrollHeight > list.clientHeight,
      listScrollsSideways: list.scrollWidth > list.clientWidth,
    };
  });
}

test.describe('the list in the window', () => {
  let server: DevServer;
  test.beforeAll(async () => {
    server = await startDevServer({ env: { KELVRA_INSTALLER_LOCALE: 'en-US' } });
  });
  test.afterAll(async () => {
    await server?.stop();
  });

  for (let rows = 1; rows <= 12; rows++) {
    test(`${rows} row(s) fit a window sized for them, footer included`, async ({ page }) => {
      await showRows(page, server, rows);
      expect(await overflow(page)).toEqual({ pageScrolls: false, listScrolls: false, listScrollsSideways: false });
      await expect(page.getByRole('button', { name: 'Get all Apps' })).toBeInViewport({ ratio: 1 });
      for (const row of await page.getByRole('listitem').all()) {
        await expect(row).toBeInViewport({ ratio: 1 });
        expect((await row.boundingBox())!.height).toBeGreaterThanOrEqual(42);
      }
      if ([1, 2, 6, 12].includes(rows)) await shoot(page, `rows-${rows}.png`);
    });
  }

  test('a window lower than its rows scrolls the list and keeps the footer in sight', async ({ page }) => {
    const rows = 12;
    await showRows(page, server, rows, 400);
    expect(await overflow(page)).toEqual({ pageScrolls: false, listScrolls: true, listScrollsSideways: false });
    const footer = page.getByRole('button', { name: 'Get all Apps' });
    await expect(footer).toBeInViewport({ ratio: 1 });
    const last = page.getByRole('listitem').last();
    await expect(last).not.toBeInViewport({ ratio: 1 });
    await shoot(page, 'rows-12-low-window.png');

    // Reached by scrolling the list, or by moving the focus to the last row's button.
    await page.getByRole('list').hover();
    await page.mouse.wheel(0, 2000);
    await expect(last).toBeInViewport({ ratio: 1 });
    await expect(footer).toBeInViewport({ ratio: 1 });
    await page.getByRole('list').evaluate((list) => list.scrollTo(0, 0));
    await last.getByRole('button', { name: 'Upgrade' }).focus();
    await expect(last).toBeInViewport({ ratio: 1 });
    expect((await overflow(page)).pageScrolls).toBe(false);
    await shoot(page, 'rows-12-low-window-scrolled.png');
  });
});
