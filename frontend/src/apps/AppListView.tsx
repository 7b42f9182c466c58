import { useEffect, useReducer } from 'react';
import { Button, Spinner, makeStyles, tokens } from '@fluentui/react-components';
import type { InstallService } from '../installService';
import { useMessages } from '../i18n/MessagesContext';
import { AppRow } from './AppRow';
import { StatusAnnouncer } from './StatusAnnouncer';
import { installAllCandidates } from './listRules';
import { initialListState, listReducer } from './listState';
import { logFailure } from './logFailure';

// The window is sized to hold every row (42 px a row, plus the footer and margins). The view fills the
// window's height: rows take up to 58 px (16 px of air between them) while there is room and shrink to
// 42 px as the list grows; when even that does not fit (a screen lower than the window), the list
// scrolls and the footer stays in sight.
const useStyles = makeStyles({
  view: {
    flexGrow: 1,
    minHeight: 0,
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    width: 'fit-content',
    minWidth: '500px',
    marginInline: 'auto',
    fontSize: tokens.fontSizeBase300,
    lineHeight: tokens.lineHeightBase300,
  },
  list: {
    flexGrow: 0,
    flexShrink: 1,
    minHeight: 0,
    display: 'flex',
    flexDirection: 'column',
    overflowY: 'auto',
    overflowX: 'hidden',
    // Keeps the focus outlines of the row buttons inside the scrolled area.
    paddingInline: '2px',
  },
  footer: {
    flexShrink: 0,
    display: 'flex',
    justifyContent: 'flex-end',
    alignSelf: 'stretch',
    marginTop: '36px',
    paddingTop: '16px',
    borderTop: `${tokens.strokeWidthThin} solid ${tokens.colorNeutralStroke2}`,
  },
  error: { color: tokens.colorNeutralForeground1, marginBlock: 0 },
});

export function AppListView({ service }: { service: InstallService }) {
  const styles = useStyles();
  const messages = useMessages();
  const [state, dispatch] = useReducer(listReducer, initialListState);

  useEffect(() => {
    let mounted = true;
    // Subscribed before the first list is asked for (events before it are dropped by the reducer).
    const unsubscribe = service.onAppInstallUpdate((update) => {
      if (mounted) dispatch({ type: 'update', update });
    });

    (async () => {
      try {
        const reply = await service.getInitialApps();
        if (!mounted) return;
        dispatch({ type: 'initial', reply });
      } catch (err) {
        logFailure('GetInitialApps')(err);
        return; // the spinner stays
      }
      try {
        const reply = await service.getAvailableApps();
        if (mounted) dispatch({ type: 'full', reply });
      } catch (err) {
        logFailure('GetAvailableApps')(err); // the first list stays
      }
    })();

    return () => {
      mounted = false;
      unsubscribe();
    };
  }, [service]);

  const { loading, list } = state;
  const apps = !loading && list ? list.apps : null;
  // A reply without a list is how the service says that the list failed to load.
  const errorMessage = !loading && list && list.apps === null ? list.errorMessage : null;
  const candidates = apps ? installAllCandidates(apps) : [];
  const installAll = () => {
    for (const app of candidates) {
      service.installOrUpgradeAppByName(app.appName, 'all_apps').catch(logFailure('InstallOrUpgradeAppByName'));
    }
  };

  // The live regions stay in the page whatever it shows, so that what they receive is read out.
  return (
    <main className={styles.view}>
      <StatusAnnouncer announcement={state.announcement} count={state.announced} />
      <div role="alert">{errorMessage !== null ? <p className={styles.error}>{errorMessage}</p> : null}</div>
      {loading || !list ? <Spinner aria-label={messages.text('desktopWindowsInstaller.home.loading')} /> : null}
      {apps ? (
        <>
          <div className={styles.list} role="list">
            {apps.map((app) => (
              <AppRow key={app.appName} app={app} service={service} />
            ))}
          </div>
          <footer className={styles.footer}>
            <Button appearance="primary" size="medium" disabled={candidates.length === 0} onClick={installAll}>
              {messages.text('desktopWindowsInstaller.action.installAll')}
            </Button>
          </footer>
        </>
      ) : null}
    </main>
  );
}
