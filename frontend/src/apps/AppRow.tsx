import { Button, makeStyles, tokens } from '@fluentui/react-components';
import { useMessages } from '../i18n/MessagesContext';
import { rowTextKeys } from '../i18n/lookupKeys';
import type { Formatter, MessageParams } from '../i18n/formatter';
import type { Bridge } from '../bridge';
import type { AvailableApp } from './records';
import { openDisabled, ringValue, showsActions } from './listRules';
import { ProgressRing } from './ProgressRing';
import { PauseGlyph, PlayGlyph } from './glyphs';

const useStyles = makeStyles({
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: '12px',
    width: '508px',
    paddingBlock: '1px',
    boxSizing: 'border-box',
  },
  iconBox: {
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    width: '40px',
    height: '40px',
    borderRadius: '6px',
    backgroundColor: tokens.colorNeutralBackground3,
  },
  icon: { width: '38px', height: '38px', objectFit: 'contain' },
  names: { display: 'flex', flexDirection: 'column', gap: '4px', flexGrow: 1, minWidth: 0 },
  name: { color: tokens.colorNeutralForeground1 },
  tagline: { color: tokens.colorNeutralForeground2 },
  trailing: { display: 'flex', alignItems: 'center', gap: '4px', flexShrink: 0 },
  statusText: { color: tokens.colorNeutralForeground3 },
  tinted: {
    backgroundColor: tokens.colorBrandBackground2,
    color: tokens.colorBrandForeground2,
    border: `${tokens.strokeWidthThin} solid ${tokens.colorBrandStroke2}`,
    ':hover': {
      backgroundColor: tokens.colorBrandBackground2Hover,
      color: tokens.colorBrandForeground2Hover,
      border: `${tokens.strokeWidthThin} solid ${tokens.colorBrandStroke2Hover}`,
    },
    ':hover:active': {
      backgroundColor: tokens.colorBrandBackground2Pressed,
      color: tokens.colorBrandForeground2Pressed,
      border: `${tokens.strokeWidthThin} solid ${tokens.colorBrandStroke2Pressed}`,
    },
  },
  progress: { position: 'relative', width: '24px', height: '24px', flexShrink: 0 },
  progressButton: {
    position: 'absolute',
    insetBlockStart: '2px',
    insetInlineStart: '2px',
    width: '20px',
    height: '20px',
    minWidth: '20px',
    padding: 0,
  },
});

// A text for a key only when the key is one the service may name and the catalogue holds it.
function rowText(messages: Formatter, key: string, params?: MessageParams): string | undefined {
  return key !== '' && rowTextKeys.has(key) ? messages.format(key, params) : undefined;
}

export function AppRow({ app, bridge }: { app: AvailableApp; bridge: Bridge }) {
  const styles = useStyles();
  const messages = useMessages();
  const name = app.appName;
  const status = app.appInstallationStatus;

  const tagline = app.appByline !== '' ? app.appByline : rowText(messages, app.appBylineKey);
  const statusText = status ? rowText(messages, status.statusMessageKey, status.statusMessageParams) : undefined;
  const ring = ringValue(status);
  const paused = status?.installationStatus === 'Paused';

  // Failures of these calls come back as status updates of the row.
  const startInstall = () => void bridge.call('InstallOrUpgradeAppByName', name, 'single_app').catch(logFailure);
  const pause = () => void bridge.call('PauseInstallation', name).catch(logFailure);
  const open = () => void bridge.call('LaunchApp', name).catch(logFailure);

  return (
    <div className={styles.row} role="listitem" aria-label={name}>
      <div className={styles.iconBox}>
        <img className={styles.icon} src={app.iconSrc || undefined} alt="" />
      </div>
      <div className={styles.names}>
        <span className={styles.name}>{name}</span>
        {tagline ? <span className={styles.tagline}>{tagline}</span> : null}
      </div>
      <div className={styles.trailing}>
        <span className={styles.statusText} role="status" aria-atomic="true">
          {statusText ?? ''}
        </span>
        {showsActions(status) && status?.canUpgrade ? (
          <Button className={styles.tinted} appearance="secondary" size="small" onClick={startInstall}>
            {messages.text(status.isInstalled ? 'desktopWindowsInstaller.action.upgrade' : 'desktopWindowsInstaller.action.install')}
          </Button>
        ) : null}
        {showsActions(status) && status?.canOpen ? (
          <Button appearance="primary" size="small" disabled={openDisabled(status)} onClick={open}>
            {messages.text('desktopWindowsInstaller.action.open')}
          </Button>
        ) : null}
        {ring !== null ? (
          <div className={styles.progress}>
            <ProgressRing value={ring} label={messages.text('desktopWindowsInstaller.a11y.installingApp', { appName: name })} />
            <Button
              className={styles.progressButton}
              appearance="transparent"
              shape="circular"
              size="small"
              icon={paused ? <PlayGlyph /> : <PauseGlyph />}
              aria-label={messages.text(
                paused ? 'desktopWindowsInstaller.a11y.resumeInstall' : 'desktopWindowsInstaller.a11y.pauseInstall',
                { appName: name },
              )}
              onClick={paused ? startInstall : pause}
            />
          </div>
        ) : null}
      </div>
    </div>
  );
}

function logFailure(err: unknown): void {
  console.warn('service call failed', err);
}
