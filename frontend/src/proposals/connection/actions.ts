/**
 * The connection views' calls that only log when they fail: installing the
 * extension and opening the maker's pages. The texts are the ones the views
 * log; an address left empty in the build settings opens nothing.
 */
import { invoke } from '../../app/host';
import { errorMessage } from '../../app/errors/report';
import { downloadPageUrl, helpDocsUrl } from '../../app/buildSettings';
import { mcpStatus } from './mcpStatus';

/** Hands the extension to the assistant's desktop program; resolves whether it was accepted. */
export async function installExtension(failureText = 'Failed to install extension:'): Promise<boolean> {
  try {
    await invoke('install_extension');
    return true;
  } catch (error) {
    console.error(failureText, error);
    return false;
  }
}

/** Opens a page in the browser, logging `failureText` when that fails; an empty address opens nothing. */
export async function openPage(url: string, failureText: string): Promise<void> {
  if (!url) return;
  try {
    await invoke('open_url', { url });
  } catch (error) {
    console.error(failureText, error);
  }
}

export const openDocsPage = (): Promise<void> => openPage(helpDocsUrl(), 'Failed to open docs URL:');
export const openDownloadPage = (): Promise<void> => openPage(downloadPageUrl(), 'Failed to open download page:');

/**
 * "Install Extension" of the settings: the old server status goes first (so
 * a warning dismissed earlier shows again for the new install), then the
 * install. Resolves the error text to show, or null.
 */
export async function installFromSettings(): Promise<string | null> {
  await mcpStatus.clear();
  try {
    await invoke('install_extension');
    return null;
  } catch (error) {
    console.error('Failed to install extension:', error);
    return errorMessage(error);
  }
}

/** "Show File": the extension file in the file manager; resolves the error text to show, or null. */
export async function revealExtensionFile(): Promise<string | null> {
  try {
    await invoke('reveal_extension');
    return null;
  } catch (error) {
    console.error('Failed to reveal extension:', error);
    return errorMessage(error);
  }
}
