import type { AppInstallationStatusUpdateEvent, AvailableApps } from './records';
import { applyStatusUpdate, mergeLists } from './listRules';
import { statusAnnouncement, type Announcement } from './announcements';

// The app list view's state. `announced` counts announcements, so that the same words said twice
// are still two announcements.
export interface ListState {
  loading: boolean;
  list: AvailableApps | null;
  announcement: Announcement | null;
  announced: number;
}

export type ListAction =
  | { type: 'initial'; reply: AvailableApps }
  | { type: 'full'; reply: AvailableApps }
  | { type: 'update'; update: AppInstallationStatusUpdateEvent };

export const initialListState: ListState = { loading: true, list: null, announcement: null, announced: 0 };

export function listReducer(state: ListState, action: ListAction): ListState {
  switch (action.type) {
    case 'initial':
      // The first reply never replaces a list that is already stored.
      return { ...state, loading: false, list: state.list ?? action.reply };
    case 'full':
      return { ...state, list: mergeLists(state.list, action.reply) };
    case 'update': {
      // Events before the first list are dropped: that reply already carries the live statuses.
      if (!state.list) return state;
      const list = applyStatusUpdate(state.list, action.update);
      if (list === state.list) return state;
      const before = state.list.apps?.find((app) => app.appName === action.update.appName);
      const announcement = statusAnnouncement(action.update.appName, before?.appInstallationStatus ?? null, action.update.installationStatus);
      return announcement
        ? { ...state, list, announcement, announced: state.announced + 1 }
        : { ...state, list };
    }
  }
}
