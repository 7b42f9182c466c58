// The two glyphs of the progress control's button, drawn in the current text colour.

export function PlayGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      <path d="M3 1.8v8.4a.6.6 0 0 0 .9.52l7-4.2a.6.6 0 0 0 0-1.04l-7-4.2A.6.6 0 0 0 3 1.8Z" fill="currentColor" />
    </svg>
  );
}

export function PauseGlyph() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      <rect x="2.5" y="1.5" width="2.5" height="9" rx="0.75" fill="currentColor" />
      <rect x="7" y="1.5" width="2.5" height="9" rx="0.75" fill="currentColor" />
    </svg>
  );
}
