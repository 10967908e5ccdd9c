/** Texts of the version views: sizes, day-relative dates, trigger labels and tag colours. */
import type { FileVersion } from '../app/versionTypes';

/** "512 B", "1.5 KB", "2.0 MB": bytes below 1,024, then one decimal of KB, then of MB. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const DAY_MS = 86_400_000;

/** "Today", "Yesterday", "3 days ago", then the date in the user's locale; "N/A" without a date. */
export function formatDaysAgo(date: string | null | undefined, now: number = Date.now()): string {
  if (!date) return 'N/A';
  const time = new Date(date);
  const days = Math.floor((now - time.getTime()) / DAY_MS);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 7) return `${days} days ago`;
  return time.toLocaleDateString();
}

const TRIGGER_LABELS: Readonly<Record<string, string>> = {
  file_created: 'File created',
  proposal_accepted: 'Proposal accepted',
  session_end: 'Snapshot',
  direct_edit: 'Snapshot',
  restore: 'Restored',
  external_change: 'External change',
  auto_interval: 'Auto-snapshot',
};

export function triggerLabel(trigger: string): string {
  return TRIGGER_LABELS[trigger] ?? 'Snapshot';
}

/** A version made when a proposal was accepted: it knows the text before the proposal. */
export const isProposalSnapshot = (version: FileVersion): boolean => version.before_content_hash != null;

/** The eight tag colours in the order the tag editor shows them. */
export const TAG_COLORS = [
  'tag-red',
  'tag-orange',
  'tag-yellow',
  'tag-green',
  'tag-blue',
  'tag-purple',
  'tag-pink',
  'tag-gray',
] as const;

export const DEFAULT_TAG_COLOR = 'tag-blue';

/** The CSS colour of a tag: a "#" colour as it is, a known token by its variable, anything else blue. */
export function tagColorValue(color: string | null | undefined): string {
  if (color?.startsWith('#')) return color;
  const token = (TAG_COLORS as readonly string[]).includes(color ?? '') ? color! : DEFAULT_TAG_COLOR;
  return `var(--tuvek-${token})`;
}
