import { rowTextKeys } from '../i18n/lookupKeys';
import type { Formatter, MessageParams } from '../i18n/formatter';

// A text for a key only when the key is one the service may name and the catalogue holds it.
export function rowText(messages: Formatter, key: string, params?: MessageParams): string | undefined {
  return key !== '' && rowTextKeys.has(key) ? messages.format(key, params) : undefined;
}
