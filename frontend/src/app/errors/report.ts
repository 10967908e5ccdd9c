/**
 * The copyable error report of the error screens.
 *
 * The application version in it comes from `get_app_version`; the first
 * successful answer is kept for the life of the page, a failed one gives
 * "unknown" and the next report asks again.
 */
import { invoke } from '../host';

let cachedVersion: string | undefined;

/** The message of anything thrown or rejected. */
export function errorMessage(error: unknown): string {
  const message = (error as { message?: unknown } | null | undefined)?.message;
  if (typeof message === 'string') return message;
  if (typeof error === 'string') return error;
  return String(error);
}

function errorStack(error: unknown): string {
  return error instanceof Error && error.stack ? error.stack : 'No stack trace available';
}

async function appVersion(): Promise<string> {
  if (cachedVersion !== undefined) return cachedVersion;
  try {
    cachedVersion = await invoke('get_app_version');
    return cachedVersion;
  } catch {
    return 'unknown';
  }
}

export async function buildErrorReport(error: unknown): Promise<string> {
  const version = await appVersion();
  return [
    'Tuvek Error Report',
    '==================',
    `Timestamp: ${new Date().toISOString()}`,
    `App Version: ${version}`,
    `Platform: ${navigator.platform || 'unknown'}`,
    '',
    `Error: ${errorMessage(error)}`,
    '',
    'Stack Trace:',
    errorStack(error),
  ].join('\n');
}

/** Writes the report to the clipboard; false when that fails. */
export async function copyErrorReport(error: unknown): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(await buildErrorReport(error));
    return true;
  } catch {
    return false;
  }
}

/** Forgets the remembered version (tests). */
export function resetErrorReportCache(): void {
  cachedVersion = undefined;
}
