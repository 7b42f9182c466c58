import { defineConfig } from '@playwright/test';

// Drives Debian's Chromium against the development server (kelvra-devserver), which serves the real
// page and the real C++ install service. Browsers are never downloaded.
export default defineConfig({
  testDir: './e2e',
  // Traces and failure screenshots go to the build tree, not the sources.
  outputDir: process.env.KELVRA_E2E_OUTPUT ?? '../build/e2e-results',
  timeout: 60_000,
  expect: { timeout: 15_000 },
  workers: 1,
  retries: 0,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 575, height: 284 },
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      // Classic scrollbars that take room, as in the desktop window, so layout tests see them.
      ignoreDefaultArgs: ['--hide-scrollbars'],
      args: [
        '--no-sandbox',
        '--headless=new',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-default-apps',
        '--disable-sync',
        '--metrics-recording-only',
        '--no-first-run',
        '--no-default-browser-check',
      ],
    },
  },
});
