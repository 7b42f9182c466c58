import { createContext, useContext, type ReactNode } from 'react';
import type { Formatter } from './formatter';

const MessagesContext = createContext<Formatter | null>(null);

export function MessagesProvider({ formatter, children }: { formatter: Formatter; children: ReactNode }) {
  return <MessagesContext.Provider value={formatter}>{children}</MessagesContext.Provider>;
}

export function useMessages(): Formatter {
  const formatter = useContext(MessagesContext);
  if (!formatter) throw new Error('useMessages needs a MessagesProvider above it');
  return formatter;
}
