import { useEffect, useState } from 'react';
import { FluentProvider, webDarkTheme, webLightTheme } from '@fluentui/react-components';
import type { InstallService } from './installService';
import type { Formatter } from './i18n/formatter';
import { MessagesProvider } from './i18n/MessagesContext';
import { AppListView } from './apps/AppListView';

interface PageRootProps {
  service: InstallService;
  formatter: Formatter;
  dir: 'ltr' | 'rtl';
}

export function PageRoot({ service, formatter, dir }: PageRootProps) {
  const [dark, setDark] = useState(false);

  // Asked once after the first render; later changes of the system theme are not followed.
  useEffect(() => {
    let mounted = true;
    service.isDarkMode().then(
      (dark) => {
        if (mounted && dark) setDark(true);
      },
      (err) => console.warn('IsDarkMode failed', err),
    );
    return () => {
      mounted = false;
    };
  }, [service]);

  return (
    <MessagesProvider formatter={formatter}>
      <FluentProvider theme={dark ? webDarkTheme : webLightTheme} dir={dir} data-display-mode={dark ? 'dark' : 'light'}>
        <AppListView service={service} />
      </FluentProvider>
    </MessagesProvider>
  );
}
