import { useEffect, useState } from 'react';
import { Button, Spinner, makeStyles, tokens } from '@fluentui/react-components';
import type { Bridge } from '../bridge';
import { useMessages } from '../i18n/MessagesContext';
import { AppRow } from './AppRow';
import { readAvailableApps, readUpdateEvent, type AvailableApps } from './records';
import { applyStatusUpdate, installAllCandidates, mergeLists } from './listRules';

const useStyles = makeStyles({
  view: {
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    width: 'fit-content',
    minWidth: '500px',
    marginInline: 'auto',
    fontSize: tokens.fontSizeBase300,
    lineHeight: tokens.lineHeightBase300,
  },
  list: { display: 'flex', flexDirection: 'column', gap: '16px' },
  footer: {
    display: 'flex',
    justifyContent: 'flex-end',
    alignSelf: 'stretch',
    marginTop: '36px',
    paddingTop: '16px',
    borderTop: `${tokens.strokeWidthThin} solid ${tokens.colorNeutralStroke2}`,
  },
  error: { color: tokens.colorNeutralForeground1 },
});

function logFailure(what: string) {
  return (err: unknown) => console.warn(`${what} failed`, err);
}

export function AppListView({ bridge }: { bridge: Bridge }) {
  const styles = useStyles();
  const messages = useMessages();
  const [loading, setLoading] = useState(true);
  const [list, setList] = useState<AvailableApps | null>(null);

  useEffect(() => {
    let mounted = true;
    // Subscribed before the first list is asked for; events before it arrives are dropped, because
    // that reply already carries the live statuses.
    const unsubscribe = bridge.onEvent('appInstallUpdate', (data) => {
      const update = readUpdateEvent(data);
      if (!mounted || !update) return;
      setList((current) => (current ? applyStatusUpdate(current, update) : current));
    });

    (async () => {
      let first: AvailableApps;
      try {
        first = readAvailableApps(await bridge.call('GetInitialApps'));
      } catch (err) {
        logFailure('GetInitialApps')(err);
        return; // the spinner stays
      }
      if (!mounted) return;
      setList((current) => current ?? first);
      setLoading(false);

      let full: AvailableApps;
      try {
        full = readAvailableApps(await bridge.call('GetAvailableApps'));
      } catch (err) {
        logFailure('GetAvailableApps')(err);
        return; // the first list stays
      }
      if (!mounted) return;
      setList((current) => mergeLists(current, full));
    })();

    return () => {
      mounted = false;
      unsubscribe();
    };
  }, [bridge]);

  if (loading || !list) {
    return (
      <main className={styles.view}>
        <Spinner aria-label={messages.text('desktopWindowsInstaller.home.loading')} />
      </main>
    );
  }

  if (!list.apps) {
    return (
      <main className={styles.view}>
        <p className={styles.error}>{list.errorMessage}</p>
      </main>
    );
  }

  const apps = list.apps;
  const candidates = installAllCandidates(apps);
  const installAll = () => {
    for (const app of candidates) {
      void bridge.call('InstallOrUpgradeAppByName', app.appName, 'all_apps').catch(logFailure('InstallOrUpgradeAppByName'));
    }
  };

  return (
    <main className={styles.view}>
      <div className={styles.list} role="list">
        {apps.map((app) => (
          <AppRow key={app.appName} app={app} bridge={bridge} />
        ))}
      </div>
      <footer className={styles.footer}>
        <Button appearance="primary" size="medium" disabled={candidates.length === 0} onClick={installAll}>
          {messages.text('desktopWindowsInstaller.action.installAll')}
        </Button>
      </footer>
    </main>
  );
}
