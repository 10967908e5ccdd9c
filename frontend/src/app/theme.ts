/**
 * The colour theme. `themeSetting` holds the user's choice ("automatic",
 * "light", "dark"; set by the application root from the preference `theme`),
 * `systemPrefersDark` follows the system's appearance, and `resolvedTheme`
 * is what the page shows, written into the document element's `data-theme`.
 */
import { derived, get, writable, type Readable } from 'svelte/store';

export const themeSetting = writable<string>('automatic');
export const systemPrefersDark = writable(true);

export const resolvedTheme: Readable<string> = derived([themeSetting, systemPrefersDark], ([setting, dark]) =>
  setting === 'automatic' ? (dark ? 'dark' : 'light') : setting,
);

export function watchSystemColorScheme(): () => void {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  systemPrefersDark.set(query.matches);
  const onChange = (event: { matches: boolean }) => systemPrefersDark.set(event.matches);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

export function applyThemeAttribute(): () => void {
  return resolvedTheme.subscribe((theme) => document.documentElement.setAttribute('data-theme', theme));
}

export function getResolvedTheme(): string {
  return get(resolvedTheme);
}
