/**
 * The one fake host of the front end's unit tests: a stand-in for the bridge
 * that the shell injects (`window.__TUVEK__`), so stores and components run
 * their real `host.ts` calls against per-command answers.
 *
 * - Every call is logged in order (`calls`, `names()`, `argsOf(name)`).
 * - A command without a handler rejects with "Command {name} not found", as the
 *   shell answers for a command that the core does not have.
 * - `handle(name, value | fn)` answers a command; a function receives the
 *   arguments and may return a promise or throw (the call then rejects with
 *   what it threw). `fail(name, error)` rejects every call.
 * - `defer(name)` holds every call of that command until the test settles it
 *   (`resolve`/`reject` settle the oldest call still waiting).
 * - `emit(event, payload)` delivers a core event to the page's listeners.
 * - The core's kept unsaved texts (`keep_unsaved_text`) are kept in
 *   `keptTexts` (path → text), the displaced ones in `displacedTexts`
 *   ([path, text], never removed); `snapshot_unsaved_texts` finds none.
 * - The shell's own calls (`plugin:…`) have answers of a user who cancels
 *   every dialog; the window title is kept in `title`; the process's exit
 *   only answers.
 * - The build has an update host (`updates`); set it false for a build
 *   without one.
 * - Stubs of the web view: the clipboard (`clipboard`, `clipboardFails`),
 *   `matchMedia` for the colour scheme (`setSystemDark`), the platform text
 *   (`setPlatform`), a `ResizeObserver` that never fires and empty boxes of
 *   text ranges (the code editor measures them).
 *
 * The Vitest setup file installs a fresh fake before each test.
 */
import type { Events } from '../host';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  name: string;
  args: unknown;
}

export interface DeferredReplies {
  /** Settles the oldest waiting call with a value. */
  resolve(value?: unknown): void;
  /** Settles the oldest waiting call with a failure. */
  reject(error: unknown): void;
  /** Number of calls still waiting. */
  readonly waiting: number;
}

interface Waiting {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export class FakeHost {
  readonly calls: Call[] = [];
  readonly clipboard: string[] = [];
  readonly keptTexts = new Map<string, string>();
  readonly displacedTexts: [path: string, text: string][] = [];
  clipboardFails = false;
  title = 'Tuvek';
  updates = true;

  private handlers = new Map<string, Handler>();
  private deferred = new Map<string, Waiting[]>();
  private eventListeners = new Map<string, Set<(payload: unknown) => void>>();
  private systemDark = true;
  private mediaListeners = new Set<(event: { matches: boolean }) => void>();

  constructor() {
    this.handle('plugin:window|set_title', ({ title }: Record<string, unknown>) => {
      this.title = String(title);
      return null;
    });
    this.handle('plugin:window|title', () => this.title);
    this.handle('plugin:dialog|open', null);
    this.handle('plugin:dialog|save', null);
    this.handle('plugin:dialog|message', null);
    this.handle('plugin:dialog|ask', false);
    this.handle('plugin:dialog|confirm', false);
    this.handle('plugin:app|acknowledge_close', null);
    this.handle('plugin:process|exit', null);
    this.handle('keep_unsaved_text', ({ filePath, content, displaced }: Record<string, unknown>) => {
      if (displaced === true) this.displacedTexts.push([String(filePath), String(content)]);
      else if (typeof content === 'string') this.keptTexts.set(String(filePath), content);
      else this.keptTexts.delete(String(filePath));
      return null;
    });
    this.handle('snapshot_unsaved_texts', []);
  }

  handle(name: string, answer: Handler | unknown): void {
    this.deferred.delete(name);
    this.handlers.set(name, typeof answer === 'function' ? (answer as Handler) : () => answer);
  }

  fail(name: string, error: unknown): void {
    this.handle(name, () => {
      throw error;
    });
  }

  defer(name: string): DeferredReplies {
    const queue: Waiting[] = [];
    this.handlers.delete(name);
    this.deferred.set(name, queue);
    return {
      resolve: (value?: unknown) => queue.shift()?.resolve(value),
      reject: (error: unknown) => queue.shift()?.reject(error),
      get waiting() {
        return queue.length;
      },
    };
  }

  /** The names of the calls so far, in order. */
  names(): string[] {
    return this.calls.map((call) => call.name);
  }

  /** The arguments of every call of one command, in order. */
  argsOf(name: string): unknown[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }

  emit<E extends keyof Events>(event: E, payload: Events[E]): void {
    for (const listener of [...(this.eventListeners.get(event) ?? [])]) listener(payload);
  }

  /** How many page listeners an event has now. */
  listenerCount(event: keyof Events): number {
    return this.eventListeners.get(event)?.size ?? 0;
  }

  setSystemDark(dark: boolean): void {
    this.systemDark = dark;
    for (const listener of [...this.mediaListeners]) listener({ matches: dark });
  }

  setPlatform(platform: string): void {
    Object.defineProperty(window.navigator, 'platform', { value: platform, configurable: true });
  }

  private invoke(name: string, args: unknown): Promise<unknown> {
    this.calls.push({ name, args });
    const queue = this.deferred.get(name);
    if (queue) return new Promise((resolve, reject) => queue.push({ resolve, reject }));
    const handler = this.handlers.get(name);
    if (!handler) return Promise.reject(`Command ${name} not found`);
    try {
      return Promise.resolve(handler((args ?? {}) as Record<string, unknown>));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  private listen(event: string, handler: (payload: unknown) => void): () => void {
    let listeners = this.eventListeners.get(event);
    if (!listeners) this.eventListeners.set(event, (listeners = new Set()));
    const own = (payload: unknown) => handler(payload);
    listeners.add(own);
    return () => listeners.delete(own);
  }

  /** Puts this fake in place of the shell's bridge and the web view's stubs. */
  install(): void {
    const bridge = {
      invoke: (name: string, args?: unknown) => this.invoke(name, args),
      listen: (event: string, handler: (payload: unknown) => void) => this.listen(event, handler),
    };
    window.__TUVEK__ = Object.defineProperty(bridge, 'updates', { get: () => this.updates });
    Object.defineProperty(window.navigator, 'clipboard', {
      configurable: true,
      value: {
        writeText: async (text: string) => {
          if (this.clipboardFails) throw new Error('Clipboard write refused');
          this.clipboard.push(text);
        },
      },
    });
    window.matchMedia = (query: string) => {
      const colourScheme = query.includes('prefers-color-scheme: dark');
      const host = this;
      return {
        media: query,
        get matches() {
          return colourScheme && host.systemDark;
        },
        onchange: null,
        addEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => {
          if (colourScheme) host.mediaListeners.add(listener);
        },
        removeEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => {
          host.mediaListeners.delete(listener);
        },
        addListener: () => {},
        removeListener: () => {},
        dispatchEvent: () => false,
      } as unknown as MediaQueryList;
    };
    this.setPlatform('Linux x86_64');
    // jsdom lays nothing out: sizes never change, text ranges have no boxes.
    Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
    Range.prototype.getBoundingClientRect ??= () => new DOMRect();
    Element.prototype.scrollTo ??= function scrollTo(this: Element, options?: ScrollToOptions | number) {
      if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
    } as Element['scrollTo'];
    window.ResizeObserver ??= class {
      observe(): void {}
      unobserve(): void {}
      disconnect(): void {}
    };
  }
}

/** The fake of the running test; replaced before every test by the setup file. */
export let fakeHost = new FakeHost();

export function installFakeHost(): FakeHost {
  fakeHost = new FakeHost();
  fakeHost.install();
  return fakeHost;
}

/** Lets every settled promise run its continuations. */
export async function flushPromises(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
