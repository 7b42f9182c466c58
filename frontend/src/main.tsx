// The bridge comes first: the desktop host may answer as soon as the page has called it.
import { pageBridge } from './pageBridge';
import { createInstallService } from './installService';
import { prefetchStartup } from './startupPrefetch';
import { startPage } from './startPage';
import './page.css';

startPage(prefetchStartup(createInstallService(pageBridge))).catch((err) => console.error('the page could not start', err));
