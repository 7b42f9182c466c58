import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test as base, type Page } from '@playwright/test';
import { screenshotDir, SimulatedMachine } from './devserver';

export { expect } from '@playwright/test';

// Every test that asks for `machine` gets a fresh simulated machine with its own local Kelvra service;
// the machine's servers, its service and its folder are gone after the test.
export const test = base.extend<{ machine: SimulatedMachine }>({
  // eslint-disable-next-line no-empty-pattern
  machine: async ({}, use) => {
    const machine = await SimulatedMachine.create();
    try {
      await use(machine);
    } finally {
      await machine.dispose();
    }
  },
});

// A screenshot of the page into the screenshot folder, named in the test's annotations. Transitions
// are finished first, so a button that has just been enabled shows as enabled.
export async function shoot(page: Page, name: string): Promise<void> {
  mkdirSync(screenshotDir, { recursive: true });
  const path = join(screenshotDir, name);
  await page.screenshot({ path, animations: 'disabled' });
  test.info().annotations.push({ type: 'screenshot', description: path });
}
