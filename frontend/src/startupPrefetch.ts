import type { InstallService } from './installService';
import type { AppInstallationStatusUpdateEvent, AvailableApps } from './apps/records';

type UpdateHandler = (update: AppInstallationStatusUpdateEvent) => void;

// Asks for the first app list as soon as the page runs, while the locale, its texts and the first
// render are still on their way, so the rows (and the window's size) come sooner. The update
// subscription starts before that call, as the view's own would; what arrives after the answer and
// before the view subscribes is kept and handed to the view right after it has stored that list, in
// order.
// Everything else goes to `service` unchanged, and only the first list is asked for early.
export function prefetchStartup(service: InstallService): InstallService {
  const kept: AppInstallationStatusUpdateEvent[] = [];
  let viewHandler: UpdateHandler | null = null;
  let listStored = false; // a task has passed since the first list was answered
  let forwarding = false;
  let ended = false;
  const stopEarly = service.onAppInstallUpdate((update) => {
    if (forwarding) viewHandler?.(update);
    else if (!ended) kept.push(update);
  });

  const handOver = () => {
    if (!viewHandler || !listStored || forwarding) return;
    forwarding = true;
    for (const update of kept.splice(0)) viewHandler(update);
  };

  let firstList: Promise<AvailableApps> | null = service.getInitialApps();
  // Updates from before the answer are in it already (the view drops those too); a failure is the
  // view's to hear when it asks.
  const answered = () => {
    kept.length = 0;
  };
  firstList.then(answered, answered);

  return {
    ...service,
    getInitialApps() {
      if (!firstList) return service.getInitialApps();
      const answer = firstList;
      firstList = null;
      // A task later, the view has stored what this answers (its await resumes in this task).
      const later = () =>
        setTimeout(() => {
          listStored = true;
          handOver();
        }, 0);
      answer.then(later, later);
      return answer;
    },
    onAppInstallUpdate(handler) {
      if (viewHandler || ended) return service.onAppInstallUpdate(handler);
      viewHandler = handler;
      handOver();
      return () => {
        ended = true;
        forwarding = false;
        viewHandler = null;
        kept.length = 0;
        stopEarly();
      };
    },
  };
}
