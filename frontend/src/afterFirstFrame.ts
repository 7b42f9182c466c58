// Runs `work` once, after the page's load has ended and the next frame has been drawn. A page that is
// not being drawn (a hidden window gets no frames) still runs it, a moment after the load.
export const hiddenPageDelayMs = 250;

type FrameWindow = Pick<Window, 'addEventListener' | 'requestAnimationFrame' | 'setTimeout'> & {
  document: Pick<Document, 'readyState'>;
};

export function afterFirstFrame(win: FrameWindow, work: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    work();
  };
  const afterLoad = () => {
    // A frame callback runs just before its frame is drawn, so the one of the frame after is the first
    // moment the first has been drawn.
    win.requestAnimationFrame(() => win.requestAnimationFrame(once));
    win.setTimeout(once, hiddenPageDelayMs);
  };
  if (win.document.readyState === 'complete') afterLoad();
  else win.addEventListener('load', afterLoad, { once: true });
}
