import { makeStyles, tokens } from '@fluentui/react-components';

const size = 24;
const stroke = 2;
const radius = (size - stroke) / 2;
const circumference = 2 * Math.PI * radius;

const useStyles = makeStyles({
  ring: { display: 'block', transform: 'rotate(-90deg)' },
  track: { stroke: tokens.colorNeutralStroke2 },
  bar: { stroke: tokens.colorCompoundBrandStroke, transitionProperty: 'stroke-dashoffset', transitionDuration: tokens.durationNormal },
});

// A determinate ring; value is clamped to 0..100.
export function ProgressRing({ value, label }: { value: number; label: string }) {
  const styles = useStyles();
  const clamped = Math.max(0, Math.min(100, Math.round(value)));
  return (
    <svg
      className={styles.ring}
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={clamped}
    >
      <circle className={styles.track} cx={size / 2} cy={size / 2} r={radius} fill="none" strokeWidth={stroke} />
      <circle
        className={styles.bar}
        cx={size / 2}
        cy={size / 2}
        r={radius}
        fill="none"
        strokeWidth={stroke}
        strokeLinecap={clamped > 0 ? 'round' : 'butt'}
        strokeDasharray={circumference}
        strokeDashoffset={circumference * (1 - clamped / 100)}
      />
    </svg>
  );
}
