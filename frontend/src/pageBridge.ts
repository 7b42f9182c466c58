import { createBridge, type BridgeWindow } from './bridge';

// Created when the page's first module loads, so window.__kelvraBridge exists before the page calls
// the service and before the host can answer.
export const pageBridge = createBridge(window as unknown as BridgeWindow);
