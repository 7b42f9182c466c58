// The bridge comes first: the desktop host may answer as soon as the page has called it.
import { pageBridge } from './pageBridge';
import { createInstallService } from './installService';
import { prefetchStartup } from './startupPrefetch';
import { afterFirstFrame } from './afterFirstFrame';
import './page.css';

const service = prefetchStartup(createInstallService(pageBridge));

// The view (React, the component kit and the message formatter) is most of the page's script. It is
// fetched and run once the page has loaded and shown its first frame, the loading ring of index.html,
// so the window shows the page without waiting for it; the first list is already on its way.
afterFirstFrame(window, () => {
  import('./startPage')
    .then(({ startPage }) => startPage(service))
    .catch((err) => console.error('the page could not start', err));
});
