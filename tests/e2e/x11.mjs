// The display as the window tests see it from outside the program: windows
// found and moved by xdotool, their properties read by xprop, the
// clipboard read by xclip. Every call fails the test when the tool fails.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

function tool(command, args, env = process.env) {
  const run = spawnSync(command, args.map(String), { encoding: 'utf8', env });
  assert.equal(run.status, 0, `${command} ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim();
}

export function xdotool(...args) {
  return tool('xdotool', args);
}

/**
 * Ids of the visible windows whose title matches `pattern` (a regular expression), waiting for one; with
 * `wait` false, those there now (maybe none).
 */
export function windowIds(pattern, { pid, wait = true } = {}) {
  const args = ['search', ...(wait ? ['--sync'] : []), '--onlyvisible', ...(pid ? ['--pid', pid] : []), '--name', pattern];
  let run = spawnSync('xdotool', args, { encoding: 'utf8' });
  // The search walks every window on the display; one destroyed during the walk (another program's window
  // closing, say) fails it with BadWindow. That says nothing about the window sought, so walk again.
  for (let tries = 0; run.status !== 0 && /BadWindow/.test(run.stderr) && tries < 5; tries++) {
    run = spawnSync('xdotool', args, { encoding: 'utf8' });
  }
  if (!wait) return run.status === 0 ? run.stdout.trim().split('\n').filter(Boolean) : [];
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim().split('\n');
}

/**
 * Waits, without holding up the test's own requests, for a visible window whose title matches `pattern`; its id.
 */
export async function waitForWindow(pattern, { timeoutMs = 20_000 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const run = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8' });
    const id = run.status === 0 ? run.stdout.trim().split('\n')[0] : '';
    if (id) return id;
    if (Date.now() > end) throw new Error(`no window titled ${pattern}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** The on-screen rectangle of a window. */
export function windowRect(id) {
  const shell = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(shell.X), y: Number(shell.Y), width: Number(shell.WIDTH), height: Number(shell.HEIGHT) };
}

/** A text property of a window (or of the root window when `id` is "root"), decoded as UTF-8. */
export function xprop(id, property) {
  const target = id === 'root' ? ['-root'] : ['-id', id];
  const line = tool('xprop', [...target, '-notype', property], { ...process.env, LC_ALL: 'C.UTF-8' });
  return line.slice(line.indexOf('=') + 1).trim();
}

/** The window that has the focus, as the window manager reports it (decimal). */
export function activeWindow() {
  const value = xprop('root', '_NET_ACTIVE_WINDOW');
  return String(parseInt(value.match(/0x[0-9a-f]+/i)[0], 16));
}

/** The clipboard's text. */
export function clipboardText() {
  const run = spawnSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
  assert.equal(run.status, 0, `xclip: ${run.stderr}`);
  return run.stdout;
}
