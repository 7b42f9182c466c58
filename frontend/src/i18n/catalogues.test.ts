import { describe, expect, it } from 'vitest';
import { catalogueLoaders, loadMessageTable, parseCatalogue } from './catalogues';
import { createFormatter } from './formatter';

// Every parameter any text may name, with a value of the kind the service sends.
const sampleParams = {
  appName: 'Kelvra',
  error: 'timeout',
  seconds: 15,
  statusCode: 503,
  pid: '4242',
  exeName: 'Kelvra.exe',
  packageName: 'Kelvra',
  uri: 'kelvra://open',
  downloaded: 1234,
  total: 5000,
};

describe('the program catalogues', () => {
  const tags = [...catalogueLoaders.keys()].map((name) => (name === 'default' ? 'en-US' : name.replace('_', '-')));

  it.each(tags)('%s renders every key with its parameters', async (tag) => {
    const table = await loadMessageTable(tag);
    const formatter = createFormatter(tag, table);
    expect(table.size).toBe(44);
    for (const key of table.keys()) {
      const text = formatter.format(key, sampleParams);
      expect(text, key).toBeTruthy();
      expect(text, key).not.toMatch(/\{\w+(, number)?\}/);
    }
  });

  it('formats numbers in the page locale', async () => {
    const key = 'desktopWindowsInstaller.status.downloadProgress';
    const en = createFormatter('en-US', await loadMessageTable('en-US'));
    const de = createFormatter('de-DE', await loadMessageTable('de-DE'));
    expect(en.format(key, { downloaded: 1234, total: 5000 })).toBe('Downloaded 1,234/5,000MB');
    expect(de.format(key, { downloaded: 1234, total: 5000 })).toContain('1.234');
  });
});

describe('parseCatalogue', () => {
  it('reads both file shapes and skips members of neither', () => {
    const table = parseCatalogue({
      a: { defaultMessage: 'English', description: 'note' },
      b: 'Übersetzt',
      c: 3,
      d: { description: 'no text' },
      e: null,
    });
    expect([...table]).toEqual([
      ['a', 'English'],
      ['b', 'Übersetzt'],
    ]);
    expect(parseCatalogue([1, 2]).size).toBe(0);
  });
});
