import { createRoot, type Root } from 'react-dom/client';
import type { InstallService } from './installService';
import { catalogueLoaders, loadMessageTable, textDirection, type CatalogueLoader } from './i18n/catalogues';
import { createFormatter } from './i18n/formatter';
import { PageRoot } from './PageRoot';

const fallbackLocale = 'en-US';

async function uiLocale(service: InstallService): Promise<string> {
  try {
    return await service.getUILocale();
  } catch (err) {
    console.warn('GetUILocale failed', err);
  }
  return fallbackLocale;
}

// Locale, texts, direction and title first; then the view.
export async function startPage(
  service: InstallService,
  doc: Document = document,
  loaders: ReadonlyMap<string, CatalogueLoader> = catalogueLoaders,
): Promise<Root> {
  // The English texts are needed whatever the locale: fetch them while the locale is asked for.
  loaders.get('default')?.().catch(() => {});
  const tag = await uiLocale(service);
  const formatter = createFormatter(tag, await loadMessageTable(tag, loaders));
  const dir = textDirection(tag);

  doc.documentElement.lang = tag;
  doc.documentElement.dir = dir;
  doc.title = formatter.text('desktopWindowsInstaller.index.title');

  const container = doc.getElementById('root');
  if (!container) throw new Error('the page has no element with id "root"');
  const root = createRoot(container);
  root.render(<PageRoot service={service} formatter={formatter} dir={dir} />);
  return root;
}
