// The only keys the service may name as a status text or a tagline. Any other key (a button label,
// the document title, or a key this page does not know) is never shown in a row.
const statusKeys = [
  'beginningInstall', 'downloadProgress', 'downloadSaved', 'downloadFailed', 'downloadInterrupted',
  'downloadPaused', 'downloadFailedHttp', 'fileOpenFailed', 'downloadIncomplete', 'verifyFailed',
  'lookingForApp', 'waitingForExit', 'uninstalling', 'installingPackage', 'installPaused', 'packageChanged',
  'installed', 'installRetrying', 'installingApp', 'installError', 'startingApp', 'runningInstalledApp',
  'openedUri', 'appNotReady', 'startingAppIdentity', 'protocolLaunchFallback', 'launchFailed',
  'openedUriIdentity', 'launchFailedNoIdentity',
].map((name) => `desktopWindowsInstaller.status.${name}`);

export const rowTextKeys: ReadonlySet<string> = new Set([
  ...statusKeys,
  'desktopWindowsInstaller.webview2.errorTitle',
  'desktopWindowsInstaller.webview2.runtimeInstallFailed',
  'desktopWindowsInstaller.window.title',
  'desktopWindowsInstaller.appList.loadFailed',
  'desktopWindowsInstaller.apps.kelvra.byline',
  'desktopWindowsInstaller.apps.calendar.byline',
]);
