/**
 * Loading a PDF: its bytes fetched whole through the project-file scheme
 * (with progress when the size is known), opened by the renderer; a failure
 * is tried once more after 500 ms, except an encrypted document.
 */
export const RETRY_MS = 500;
const ENCRYPTED = 'This PDF is encrypted or password-protected and cannot be displayed.';

export async function fetchPdfBytes(url: string, onProgress: (percent: number) => void): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Failed to fetch PDF: ${response.status}`);
  const total = Number(response.headers.get('Content-Length') ?? 0);
  let bytes: Uint8Array;
  if (total > 0 && response.body) {
    const reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.length;
      onProgress(Math.round((received / total) * 100));
    }
    bytes = new Uint8Array(received);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
  } else {
    bytes = new Uint8Array(await response.arrayBuffer());
  }
  if (bytes.length === 0) throw new Error('Empty response from protocol handler (0 bytes received)');
  return bytes;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export interface LoadSteps<T> {
  /** One attempt: fetch and open. */
  attempt: () => Promise<T>;
  wait: (ms: number) => Promise<void>;
  /** False when the load was overtaken (another file): stop quietly. */
  current: () => boolean;
}

/** The document, or the text to show instead; null when overtaken. */
export async function loadWithRetry<T>({ attempt, wait, current }: LoadSteps<T>): Promise<{ document: T } | { error: string } | null> {
  for (let round = 0; ; round++) {
    try {
      const document = await attempt();
      return current() ? { document } : null;
    } catch (error) {
      if (!current()) return null;
      const text = messageOf(error);
      if (/password|encrypted/i.test(text)) return { error: ENCRYPTED };
      if (round > 0) return { error: `Failed to load PDF: ${text}` };
      console.warn('PDF load failed (will retry in 500ms): ', error);
      await wait(RETRY_MS);
      if (!current()) return null;
    }
  }
}
