import { useEffect, useState } from 'react';
import { FluentProvider, webDarkTheme, webLightTheme } from '@fluentui/react-components';
import type { Bridge } from './bridge';
import type { Formatter } from './i18n/formatter';
import { MessagesProvider } from './i18n/MessagesContext';
import { AppListView } from './apps/AppListView';

interface PageRootProps {
  bridge: Bridge;
  formatter: Formatter;
  dir: 'ltr' | 'rtl';
}

export function PageRoot({ bridge, formatter, dir }: PageRootProps) {
  const [dark, setDark] = useState(false);

  // Asked once after the first render; later changes of the system theme are not followed.
  useEffect(() => {
    let mounted = true;
    bridge.call('IsDarkMode').then(
      (answer) => {
        if (mounted && answer === true) setDark(true);
      },
      (err) => console.warn('IsDarkMode failed', err),
    );
    return () => {
      mounted = false;
    };
  }, [bridge]);

  return (
    <MessagesProvider formatter={formatter}>
      <FluentProvider theme={dark ? webDarkTheme : webLightTheme} dir={dir} data-display-mode={dark ? 'dark' : 'light'}>
        <AppListView bridge={bridge} />
      </FluentProvider>
    </MessagesProvider>
  );
}
