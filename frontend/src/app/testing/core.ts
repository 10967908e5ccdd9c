/**
 * The real core for the unit tests that hold the page to it: tuvek-invoke
 * (the core without a window, one call per line) in a child process with a
 * home folder of its own. `route` makes commands of the shared fake host go
 * to it, so stores run their real calls against the core's real answers.
 *
 * The program is TUVEK_INVOKE_PATH, else the newer of the release and the
 * sanitizer builds of this checkout; `invokeProgram()` is null when neither
 * is built, and tests that need it are skipped then.
 */
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { FakeHost } from './fakeHost';

// Vitest runs in frontend/.
const checkout = resolve(process.cwd(), '..');

export function invokeProgram(): string | null {
  if (process.env.TUVEK_INVOKE_PATH) return process.env.TUVEK_INVOKE_PATH;
  const built = ['build/release', 'build/asan']
    .map((folder) => join(checkout, folder, 'src/tools/tuvek-invoke'))
    .filter((path) => existsSync(path));
  built.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return built[0] ?? null;
}

interface Waiting {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export class Core {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly home: string;
  private readonly waiting = new Map<number, Waiting>();
  private nextId = 1;
  private buffered = '';

  constructor(program: string) {
    this.home = mkdtempSync(join(tmpdir(), 'tuvek-core-'));
    this.child = spawn(program, [], { env: { ...process.env, HOME: this.home } });
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk: string) => this.receive(chunk));
    this.child.stderr.resume();
  }

  /** Resolves with the command's result, or rejects with its error text. */
  call(cmd: string, args: unknown = {}): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ cmd, args, id })}\n`);
    });
  }

  /** Answers these commands of the fake host from the core. */
  route(host: FakeHost, names: readonly string[]): void {
    for (const name of names) host.handle(name, (args: Record<string, unknown>) => this.call(name, args));
  }

  /** Ends the program (it writes what it still holds first) and removes its home. */
  async stop(): Promise<void> {
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await ended;
    rmSync(this.home, { recursive: true, force: true });
  }

  private receive(chunk: string): void {
    this.buffered += chunk;
    for (let end = this.buffered.indexOf('\n'); end >= 0; end = this.buffered.indexOf('\n')) {
      const line = JSON.parse(this.buffered.slice(0, end)) as { id?: number; ok?: unknown; err?: unknown };
      this.buffered = this.buffered.slice(end + 1);
      const waiting = line.id === undefined ? undefined : this.waiting.get(line.id);
      if (!waiting) continue; // an event
      this.waiting.delete(line.id!);
      if ('err' in line) waiting.reject(line.err);
      else waiting.resolve(line.ok);
    }
  }
}
