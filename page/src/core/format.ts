// Formatting shared by every screen.

const UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(value: number): string {
  const bytes = Number.isFinite(value) && value > 0 ? value : 0;
  let index = 0;
  let unit = 1;
  while (bytes / unit >= 1024 && index < UNITS.length - 1) {
    unit *= 1024;
    index += 1;
  }
  // Rounded from the exact byte count, so halves go up without binary
  // fractions getting in the way.
  if (index < 2) return `${Math.floor((bytes + unit / 2) / unit)} ${UNITS[index]}`;
  const tenths = Math.floor((bytes * 10 + unit / 2) / unit);
  return `${Math.floor(tenths / 10)}.${tenths % 10} ${UNITS[index]}`;
}

export function formatRate(value: number): string {
  return value > 0 ? `${formatBytes(value)}/s` : "0 B/s";
}

const ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};

export function escapeHtml(value: unknown): string {
  if (value === undefined || value === null) return "";
  return String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

export function formatMultiplier(tenths: number): string {
  return tenths > 10 ? `${tenths / 10}×` : "";
}

export function formatPercent(value: number): string {
  return `${value.toFixed(1)}%`;
}

const DATE_FORMAT = new Intl.DateTimeFormat("en-GB", {
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  hour12: false,
});

// Dates shown have a year of four digits.
const LAST_SHOWN_YEAR = 9999;

// "" for a time the page cannot show: outside the engine's dates (where the
// format would throw) or past the year 9999.
export function formatDate(unixSeconds: number): string {
  const date = new Date(unixSeconds * 1000);
  if (Number.isNaN(date.getTime()) || date.getFullYear() > LAST_SHOWN_YEAR) return "";
  return DATE_FORMAT.format(date);
}

export function formatSeconds(seconds: number): string {
  return `${Math.floor(seconds)} s`;
}

export function splitDisplayName(name: string): { city: string; country: string } {
  const [city = "", ...rest] = name.split(",").map((part) => part.trim());
  return { city, country: rest.join(", ") };
}

// The native side's messages are mostly Chinese, the page's own texts
// English: an element showing a Chinese message says so.
export function messageLang(text: string): string | null {
  return /\p{Script=Han}/u.test(text) ? "zh-CN" : null;
}

// The attribute for markup: ` lang="zh-CN"` or nothing.
export function langAttribute(text: string): string {
  const lang = messageLang(text);
  return lang ? ` lang="${lang}"` : "";
}

// The account name as the re-authentication form shows it.
export function normaliseIdentity(account: string): string {
  return account.replace(/\s*#\s*/, "#");
}
