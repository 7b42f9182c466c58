// The message catalogues are the program's own files (src/i18n/<catalogue>/messages.json); each one
// becomes its own chunk, so the page fetches only "default" and the catalogue of its locale.

export type MessageTable = ReadonlyMap<string, string>;
export type CatalogueLoader = () => Promise<unknown>;

const bundledCatalogues = import.meta.glob<unknown>('../../../src/i18n/*/messages.json', { import: 'default' });

// Folder name -> loader.
export const catalogueLoaders: ReadonlyMap<string, CatalogueLoader> = new Map(
  Object.entries(bundledCatalogues).map(([path, load]) => [path.split('/').at(-2) ?? '', load]),
);

export function catalogueName(tag: string): string {
  if (tag === 'en-US') return 'default';
  if (tag === 'pseudo') return 'pseudo';
  return tag.replace('-', '_');
}

// "default" maps each key to {defaultMessage, description}; the others map keys to the text itself.
export function parseCatalogue(raw: unknown): Map<string, string> {
  const table = new Map<string, string>();
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return table;
  for (const [key, value] of Object.entries(raw as Record<string, unknown>)) {
    if (typeof value === 'string') {
      table.set(key, value);
    } else if (typeof value === 'object' && value !== null) {
      const text = (value as Record<string, unknown>).defaultMessage;
      if (typeof text === 'string') table.set(key, text);
    }
  }
  return table;
}

async function loadCatalogue(name: string, loaders: ReadonlyMap<string, CatalogueLoader>): Promise<Map<string, string>> {
  const load = loaders.get(name);
  if (!load) return new Map();
  try {
    return parseCatalogue(await load());
  } catch (err) {
    console.warn(`messages: catalogue "${name}" could not be loaded`, err);
    return new Map();
  }
}

// English texts overlaid by the locale's own, so a key the locale lacks still has its English text.
export async function loadMessageTable(
  tag: string,
  loaders: ReadonlyMap<string, CatalogueLoader> = catalogueLoaders,
): Promise<MessageTable> {
  const name = catalogueName(tag);
  const [fallback, own] = await Promise.all([
    loadCatalogue('default', loaders),
    name === 'default' ? Promise.resolve(new Map<string, string>()) : loadCatalogue(name, loaders),
  ]);
  for (const [key, text] of own) fallback.set(key, text);
  return fallback;
}

const rightToLeftTags = new Set(['he-IL', 'ar-SA']);

export function textDirection(tag: string): 'rtl' | 'ltr' {
  return rightToLeftTags.has(tag) ? 'rtl' : 'ltr';
}
