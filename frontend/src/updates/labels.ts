/**
 * What the status bar's update item and the gear menu's update entry say.
 * Pure functions of the update stores, so the two places and their tests
 * share them.
 */
import type { UpdateStatus } from './updateChecker';

/** What every update view says in a build without an update host. */
export const UPDATES_UNAVAILABLE = 'Updates are not available in this build';

export type Tone = 'info' | 'success' | 'warning' | 'danger';
export type UpdateIcon = 'spinner' | 'check' | 'warning-triangle' | 'download';

export interface StatusBarUpdateItem {
  icon: UpdateIcon;
  text: string;
  /** The accessible name. */
  label: string;
  tone: Tone;
}

/** The status bar's update item, or null while it is hidden. */
export function statusBarUpdateItem(
  status: UpdateStatus,
  latestVersion: string | null,
  percent: number,
): StatusBarUpdateItem | null {
  const item = (icon: UpdateIcon, text: string, tone: Tone, spoken = text): StatusBarUpdateItem => ({
    icon,
    text,
    label: `Update status: ${spoken}`,
    tone,
  });
  switch (status) {
    case 'downloading':
      return item('spinner', `Downloading... ${percent}%`, 'info', `Downloading ${percent}%`);
    case 'downloaded':
      return item('check', 'Update ready', 'success');
    case 'error':
      return item('warning-triangle', 'Download failed', 'warning');
    case 'available':
      return item('download', `v${latestVersion ?? ''} available`, 'info');
    default:
      return null;
  }
}

/** The gear menu entry's own check: a manual check started from the menu. */
export type MenuCheckState = 'idle' | 'checking' | 'up-to-date' | 'error';

export interface GearUpdateEntry {
  label: string;
  icon: Exclude<UpdateIcon, 'spinner'>;
  tone: Tone | null;
  /** The small red dot after the label. */
  dot: boolean;
  disabled: boolean;
}

export function gearUpdateEntry(
  checkState: MenuCheckState,
  status: UpdateStatus,
  updateAvailable: boolean,
  percent: number,
): GearUpdateEntry {
  const label =
    checkState === 'checking'
      ? 'Checking...'
      : checkState === 'up-to-date'
        ? 'Up to date!'
        : checkState === 'error'
          ? 'Check failed'
          : status === 'downloading'
            ? `Downloading... ${percent}%`
            : status === 'downloaded'
              ? 'Restart to update'
              : updateAvailable
                ? 'Install update'
                : 'Check for updates';
  return {
    label,
    icon: checkState === 'up-to-date' ? 'check' : checkState === 'error' ? 'warning-triangle' : 'download',
    tone: checkState === 'up-to-date' ? 'success' : checkState === 'error' ? 'danger' : null,
    dot: updateAvailable && checkState === 'idle',
    disabled: checkState === 'checking',
  };
}
