// The stage's line icons: 24-unit drawings in the current colour.

export function icon(paths: string, size = 20, extra = ""): string {
  return (
    `<svg viewBox="0 0 24 24" width="${size}" height="${size}" fill="none" stroke="currentColor" ` +
    `stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"${extra}>${paths}</svg>`
  );
}

export const chevron = () => icon('<path d="m7 10 5 5 5-5"/>', 18, ' class="chevron"');
export const POWER = '<path d="M12 3.5v8"/><path d="M7.2 6.6a7 7 0 1 0 9.6 0"/>';
export const KEY = '<circle cx="8" cy="15" r="3.5"/><path d="m10.5 12.5 8-8M16 7l2.5 2.5M14 9l2 2"/>';
export const CLOUD = '<path d="M7 18.5h10a4 4 0 0 0 .6-7.95A5.5 5.5 0 0 0 7.1 9.1 4.75 4.75 0 0 0 7 18.5z"/>';
export const SERVER =
  '<rect x="4" y="4" width="16" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="16" height="6.5" rx="1.5"/>' +
  '<path d="M8 7.25h.01M8 16.75h.01M12 7.25h4M12 16.75h4"/>';
export const GLOBE =
  '<circle class="stroke-1" cx="12" cy="12" r="8.5" pathLength="1"/>' +
  '<path class="stroke-2" d="M3.5 12h17" pathLength="1"/>' +
  '<path class="stroke-3" d="M12 3.5c2.4 2.3 3.6 5.1 3.6 8.5s-1.2 6.2-3.6 8.5c-2.4-2.3-3.6-5.1-3.6-8.5S9.6 5.8 12 3.5z" pathLength="1"/>';
export const BUILDING =
  '<path d="M4.5 20.5h15M6.5 20.5V5.5h7v15M13.5 9.5h4v11"/><path d="M9 8.5h2M9 11.5h2M9 14.5h2M15.5 12.5h.01M15.5 15.5h.01"/>';
