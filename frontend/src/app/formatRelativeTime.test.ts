import { describe, expect, it } from 'vitest';
import { formatRelativeTime } from './formatRelativeTime';

describe('formatRelativeTime', () => {
  const now = Date.parse('2025-03-31T12:00:00Z');
  it.each([
    [59_000, 'just now'],
    [60_000, '1 minute ago'],
    [59 * 60_000 + 59_000, '59 minutes ago'],
    [3600_000, '1 hour ago'],
    [2 * 86400_000 + 1, '2 days ago'],
    [29 * 86400_000, '29 days ago'],
  ])('%i ms ago: %s', (elapsed, text) => {
    expect(formatRelativeTime(now - elapsed, now)).toBe(text);
  });

  it('from 30 days on, the date in the user locale', () => {
    expect(formatRelativeTime(now - 30 * 86400_000, now)).toBe(new Date(now - 30 * 86400_000).toLocaleDateString());
  });
});
