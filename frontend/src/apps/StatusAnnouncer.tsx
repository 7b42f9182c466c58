import { makeStyles } from '@fluentui/react-components';
import { useMessages } from '../i18n/MessagesContext';
import type { Announcement } from './announcements';
import { rowText } from './rowText';

const useStyles = makeStyles({
  // Read by screen readers, not drawn.
  hidden: {
    position: 'absolute',
    width: '1px',
    height: '1px',
    margin: '-1px',
    padding: 0,
    overflow: 'hidden',
    clip: 'rect(0 0 0 0)',
    whiteSpace: 'nowrap',
    border: 0,
  },
});

// The list's one polite live region. It is in the page from the start (a region that appears with its
// text is not reliably read); each announcement replaces the text node, so a repeated sentence is
// read again.
export function StatusAnnouncer({ announcement, count }: { announcement: Announcement | null; count: number }) {
  const styles = useStyles();
  const messages = useMessages();
  const text = announcement ? rowText(messages, announcement.key, announcement.params) : undefined;
  return (
    <div className={styles.hidden} role="status" aria-live="polite" aria-atomic="true">
      {announcement && text ? <span key={count}>{`${announcement.appName}: ${text}`}</span> : null}
    </div>
  );
}
