/**
 * The editor area's close request for a tab, for callers outside the area
 * (the global Ctrl+W): it closes a clean tab, and asks "Save changes?" for a
 * dirty one as the tab bar does. The area registers it while it is mounted;
 * without an area the request does nothing.
 */
let handler: ((tabId: string) => void) | null = null;

/** Registers the area's request; returns the function that removes it. */
export function registerCloseRequest(request: (tabId: string) => void): () => void {
  handler = request;
  return () => {
    if (handler === request) handler = null;
  };
}

export function requestTabClose(tabId: string): void {
  handler?.(tabId);
}
