import { readable, type Readable } from 'svelte/store';
import { invoke } from './host';

/** What a version row shows when the version cannot be read. */
export const UNKNOWN_VERSION = 'Unknown';

/** The running program's version, or "Unknown" (logged) when it cannot be read. */
export async function readAppVersion(): Promise<string> {
  try {
    return await invoke('get_app_version');
  } catch (error) {
    console.error('Failed to load app version:', error);
    return UNKNOWN_VERSION;
  }
}

/** A version row's text: "Loading..." before the version is read, "Unknown" bare, else "v" and the version. */
export function versionText(version: string | null): string {
  if (version === null) return 'Loading...';
  return version === UNKNOWN_VERSION ? UNKNOWN_VERSION : `v${version}`;
}

/** The running program's version for views that show it now and then: read when first shown, null until then. */
export const appVersion: Readable<string | null> = readable<string | null>(null, (set) => {
  void readAppVersion().then(set);
});
