import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstFrame, hiddenPageDelayMs } from './afterFirstFrame';

// A window whose load and frames the test decides.
function fakeWindow(readyState: DocumentReadyState) {
  const listeners: (() => void)[] = [];
  const frames: (() => void)[] = [];
  const win = {
    document: { readyState },
    addEventListener: (name: string, listener: () => void) => {
      if (name === 'load') listeners.push(listener);
    },
    requestAnimationFrame: (callback: () => void) => frames.push(callback),
    setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms),
  };
  return {
    win: win as unknown as Parameters<typeof afterFirstFrame>[0],
    load: () => listeners.splice(0).forEach((l) => l()),
    drawFrame: () => frames.splice(0).forEach((f) => f()),
  };
}

describe('afterFirstFrame', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits for the load and the next frame, then runs once', () => {
    const page = fakeWindow('interactive');
    const work = vi.fn();
    afterFirstFrame(page.win, work);
    vi.advanceTimersByTime(hiddenPageDelayMs * 3);
    expect(work).not.toHaveBeenCalled();

    page.load();
    page.drawFrame();
    expect(work).not.toHaveBeenCalled(); // that frame is not drawn yet
    page.drawFrame();
    expect(work).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(hiddenPageDelayMs * 3);
    expect(work).toHaveBeenCalledTimes(1);
  });

  it('runs a moment after the load on a page that draws no frames, whether the load ends later or had ended', () => {
    for (const readyState of ['interactive', 'complete'] as const) {
      const page = fakeWindow(readyState);
      const work = vi.fn();
      afterFirstFrame(page.win, work);
      if (readyState === 'interactive') page.load();
      vi.advanceTimersByTime(hiddenPageDelayMs - 1);
      expect(work).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(work).toHaveBeenCalledTimes(1);
    }
  });
});
