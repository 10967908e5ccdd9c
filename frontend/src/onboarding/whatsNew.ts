/**
 * What's New: the release notes of the running version, shown once after an
 * update (the decision at start) or on demand ("tuvek-show-changelog"). The
 * root owns the dialog's state, `whatsNewDialog`; closing it records the
 * version it showed.
 */
import DOMPurify from 'dompurify';
import { writable, get } from 'svelte/store';
import { invoke } from '../app/host';
import type { Preferences } from '../app/host';
import { releaseNotesUrl } from '../app/buildSettings';
import { savePreferences, showWhatsNew } from '../settings/preferences';

export interface WhatsNewDialog {
  content: string;
  version: string;
}

/** The open dialog, or null. */
export const whatsNewDialog = writable<WhatsNewDialog | null>(null);

const SANITIZE_SETTINGS = {
  ALLOWED_TAGS: ['p', 'strong', 'h3', 'h4', 'ul', 'li', 'br'],
  ALLOWED_ATTR: ['class'],
  ALLOW_DATA_ATTR: false,
};

/** Escapes the markup characters, then makes each shortest "**…**" run bold. */
function inline(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\*\*(.+?)\*\*/g, '<strong class="wn-strong">$1</strong>');
}

/** Renders the release notes (a line-based Markdown subset) to sanitised HTML. */
export function renderWhatsNew(text: string): string {
  const out: string[] = [];
  let inList = false;
  const closeList = () => {
    if (inList) out.push('</ul>');
    inList = false;
  };
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (inList && line !== '' && !line.startsWith('- ') && !line.startsWith('* ')) closeList();
    if (line === '') {
      closeList();
    } else if (line.startsWith('# ')) {
      // The dialog's own title takes the place of the first-level heading.
    } else if (line.startsWith('## ')) {
      out.push(`<h3 class="wn-h3">${inline(line.slice(3))}</h3>`);
    } else if (line.startsWith('### ')) {
      out.push(`<h4 class="wn-h4">${inline(line.slice(4))}</h4>`);
    } else if (line.startsWith('- ') || line.startsWith('* ')) {
      if (!inList) out.push('<ul class="wn-list">');
      inList = true;
      out.push(`<li>${inline(line.slice(2))}</li>`);
    } else {
      out.push(`<p class="wn-p">${inline(line)}</p>`);
    }
  }
  closeList();
  return DOMPurify.sanitize(out.join('\n'), SANITIZE_SETTINGS);
}

/** The decision at start, once the preferences have been read. */
export async function decideWhatsNewAtStart(preferences: Preferences): Promise<void> {
  let version: string;
  try {
    version = await invoke('get_app_version');
  } catch (error) {
    console.warn('[WhatsNew] Failed to read the application version:', error);
    return;
  }
  const lastSeen = preferences.whats_new_last_seen_version;
  if (lastSeen === '') {
    try {
      await savePreferences({ whats_new_last_seen_version: version });
    } catch (error) {
      console.warn('Failed to seed whats_new_last_seen_version:', error);
    }
    return;
  }
  if (!preferences.show_whats_new || version === lastSeen) return;
  try {
    const content = await invoke('get_whats_new');
    if (content !== '') whatsNewDialog.set({ content, version });
  } catch (error) {
    console.warn('[WhatsNew] Failed to load WHATSNEW.md:', error);
  }
}

/** "tuvek-show-changelog": opens the notes whatever `show_whats_new` says. */
export async function showWhatsNewOnDemand(): Promise<void> {
  try {
    const content = await invoke('get_whats_new');
    const version = await invoke('get_app_version');
    if (content !== '') whatsNewDialog.set({ content, version });
  } catch (error) {
    console.warn('[WhatsNew] Failed to load WHATSNEW.md:', error);
  }
}

/** "Got it", the close button or Escape: closes, then records the version. */
export async function dismissWhatsNew(): Promise<void> {
  const dialog = get(whatsNewDialog);
  whatsNewDialog.set(null);
  if (!dialog) return;
  try {
    await savePreferences({ whats_new_last_seen_version: dialog.version });
  } catch (error) {
    console.warn('Failed to save whats_new_last_seen_version:', error);
  }
}

/** "Don't show these": closes, then turns the notes off and records the version in one save. */
export async function dontShowWhatsNewAgain(): Promise<void> {
  const dialog = get(whatsNewDialog);
  whatsNewDialog.set(null);
  if (!dialog) return;
  showWhatsNew.set(false);
  try {
    await savePreferences({ show_whats_new: false, whats_new_last_seen_version: dialog.version });
  } catch (error) {
    console.warn('Failed to save show_whats_new:', error);
  }
}

/** "Full changelog": the release-notes page in the default browser; the dialog stays. */
export async function openFullChangelog(): Promise<void> {
  try {
    await invoke('open_url', { url: releaseNotesUrl() });
  } catch (error) {
    console.error('Failed to open changelog URL:', error);
  }
}
