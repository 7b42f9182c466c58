import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from './devserver';

type Catalogue = Record<string, string | { defaultMessage?: string }>;

// A message of one of the service's catalogues ("default", "he_IL", ...), its placeholders filled with
// the given values as plain text.
export function catalogueText(folder: string, key: string, params: Record<string, string> = {}): string {
  const catalogue = JSON.parse(readFileSync(join(repoRoot, 'src', 'i18n', folder, 'messages.json'), 'utf8')) as Catalogue;
  const entry = catalogue[key];
  const pattern = typeof entry === 'string' ? entry : (entry?.defaultMessage ?? '');
  return pattern.replace(/\{(\w+)\}/g, (whole, name: string) => params[name] ?? whole);
}
