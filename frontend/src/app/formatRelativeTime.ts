/**
 * How long ago an instant was: "just now" under a minute, then whole
 * minutes, hours and days ("1 minute ago", "3 hours ago"), and from 30 days
 * on the date in the user's locale.
 */
export function formatRelativeTime(instant: string | number | Date, now: number = Date.now()): string {
  const time = new Date(instant);
  const seconds = Math.floor((now - time.getTime()) / 1000);
  const count = (value: number, unit: string) => `${value} ${unit}${value === 1 ? '' : 's'} ago`;
  if (seconds < 60) return 'just now';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return count(minutes, 'minute');
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return count(hours, 'hour');
  const days = Math.floor(hours / 24);
  if (days < 30) return count(days, 'day');
  return time.toLocaleDateString();
}
