import type { MessageParams } from '../i18n/formatter';
import type { AppInstallationStatus } from './records';

// What a screen-reader user hears about a row: only the turns of an operation (installed, failed,
// paused, waiting for something), never its progress. A message is a catalogue key and its params,
// read out after the app's name.
export interface Announcement {
  appName: string;
  key: string;
  params?: MessageParams;
}

const status = (name: string) => `desktopWindowsInstaller.status.${name}`;

const installedKeys = new Set([status('installed')]);
const waitingKeys = new Set([
  status('waitingForExit'),
  status('installRetrying'),
  status('downloadInterrupted'),
  status('appNotReady'),
]);
const pausedKeys = new Set([status('installPaused'), status('downloadPaused')]);
const failureKeys = new Set([
  status('downloadFailed'),
  status('downloadFailedHttp'),
  status('fileOpenFailed'),
  status('downloadIncomplete'),
  status('verifyFailed'),
  status('packageChanged'),
  status('installError'),
  status('launchFailed'),
  status('launchFailedNoIdentity'),
]);

// Said when a row fails or pauses without a message of its own.
const failedFallbackKey = 'desktopWindowsInstaller.webview2.errorTitle';
const pausedFallbackKey = status('installPaused');

// The announcement for one status change of a row, or null when the change is only progress (a new
// percentage, a countdown tick, a step that begins or ends).
export function statusAnnouncement(
  appName: string,
  before: AppInstallationStatus | null,
  after: AppInstallationStatus | null,
): Announcement | null {
  if (!after) return null;
  const wasState = before?.installationStatus ?? '';
  const state = after.installationStatus;
  const key = after.statusMessageKey;
  const say = (sayKey: string, params?: MessageParams): Announcement => ({ appName, key: sayKey, params });

  // A new message that marks a turn. The service sets a failure or pause message before the state,
  // so the state that follows adds nothing; a message after the state was already said adds nothing.
  if (key !== (before?.statusMessageKey ?? '')) {
    if (installedKeys.has(key) || waitingKeys.has(key)) return say(key, after.statusMessageParams);
    if (failureKeys.has(key) && wasState !== 'Error') return say(key, after.statusMessageParams);
    if (pausedKeys.has(key) && wasState !== 'Paused') return say(key, after.statusMessageParams);
  }
  if (state === 'Error' && wasState !== 'Error' && !failureKeys.has(key)) return say(failedFallbackKey);
  if (state === 'Paused' && wasState !== 'Paused' && !pausedKeys.has(key)) return say(pausedFallbackKey);
  return null;
}
