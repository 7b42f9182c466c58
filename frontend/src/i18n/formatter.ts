import { IntlMessageFormat } from 'intl-messageformat';
import type { MessageTable } from './catalogues';

export type MessageParams = Readonly<Record<string, unknown>>;

export interface Formatter {
  readonly locale: string;
  has(key: string): boolean;
  // The formatted text, or undefined when the key is not in the table.
  format(key: string, params?: MessageParams): string | undefined;
  // The formatted text, or the key itself when no catalogue holds it.
  text(key: string, params?: MessageParams): string;
}

const defaultLocale = 'en-US';

// A tag the platform's Intl cannot take (such as "pseudo") formats numbers and dates as en-US.
function formattingLocale(tag: string): string {
  try {
    return Intl.NumberFormat.supportedLocalesOf([tag]).length > 0 ? tag : defaultLocale;
  } catch {
    return defaultLocale;
  }
}

function plainValues(params: MessageParams | undefined): Record<string, string | number | boolean> {
  const values: Record<string, string | number | boolean> = {};
  for (const [name, value] of Object.entries(params ?? {})) {
    values[name] =
      typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean' ? value : String(value);
  }
  return values;
}

export function createFormatter(tag: string, table: MessageTable): Formatter {
  const locale = formattingLocale(tag);
  const compiled = new Map<string, IntlMessageFormat | null>();

  const compile = (key: string): IntlMessageFormat | null | undefined => {
    if (compiled.has(key)) return compiled.get(key);
    const pattern = table.get(key);
    if (pattern === undefined) return undefined;
    let message: IntlMessageFormat | null = null;
    try {
      message = new IntlMessageFormat(pattern, locale);
    } catch (err) {
      console.warn(`messages: "${key}" has a pattern that does not parse`, err);
    }
    compiled.set(key, message);
    return message;
  };

  const format = (key: string, params?: MessageParams): string | undefined => {
    const message = compile(key);
    if (message === undefined) return undefined;
    if (message === null) return table.get(key);
    try {
      return String(message.format(plainValues(params)));
    } catch (err) {
      // A parameter the service did not send: show the text with its placeholder rather than nothing.
      console.warn(`messages: "${key}" could not be formatted`, err);
      return table.get(key);
    }
  };

  return {
    locale: tag,
    has: (key) => table.has(key),
    format,
    text: (key, params) => format(key, params) ?? key,
  };
}
