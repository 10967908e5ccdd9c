/**
 * The platform as the page sees it: macOS when the web view's upper-cased
 * platform text contains "MAC"; everywhere else shortcuts use Control and
 * their hints say "Ctrl" and "Alt".
 */
export function isMac(): boolean {
  return (navigator.platform ?? '').toUpperCase().includes('MAC');
}

/** The label of the command key in shortcut hints: "Cmd" on macOS, "Ctrl" elsewhere. */
export function modKeyLabel(): string {
  return isMac() ? 'Cmd' : 'Ctrl';
}

/** Whether the platform's command key is held: Meta on macOS, Control elsewhere. */
export function hasModKey(event: KeyboardEvent | MouseEvent): boolean {
  return isMac() ? event.metaKey : event.ctrlKey;
}

/** The label of the Alt key in shortcut hints: "Option" on macOS, "Alt" elsewhere. */
export function altKeyLabel(): string {
  return isMac() ? 'Option' : 'Alt';
}
