// Measures shared by the window benchmarks.

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

/**
 * A page script (for App.evaluate) that answers the main thread's busy time
 * over 10 s: what the page spends outside a message ping-pong, in ms.
 */
export const BUSY = `
  const channel = new MessageChannel();
  let last = performance.now();
  let busy = 0;
  const end = last + 10000;
  await new Promise((resolve) => {
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - last > 1) busy += now - last;
      last = now;
      if (now < end) channel.port2.postMessage(0);
      else resolve();
    };
    channel.port2.postMessage(0);
  });
  return busy;`;

/**
 * A page script that puts the caret of the editor in `editor` (the styled
 * one unless told) at the end of its first line that starts with `prefix`.
 */
export const caretAtLineEnd = (prefix, editor = '.styled-editor') => `
  const content = document.querySelector('${editor} .cm-content');
  content.focus();
  const line = [...content.querySelectorAll('.cm-line')].find((l) => l.textContent.startsWith(${JSON.stringify(prefix)}));
  const range = document.createRange();
  range.selectNodeContents(line);
  range.collapse(false);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);`;

/**
 * The page's main thread as the system counts it: the web process of the
 * program started with `home` (its thread whose id is the process's), and
 * the CPU time it has used so far in ms. Other programs busy on the machine
 * do not count here, as they do in a page-side measure.
 */
export function pageMainThread(home) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environment.includes(`HOME=${home.path}`)) return Number(entry);
    } catch {
      // A process that ended meanwhile, or another user's.
    }
  }
  throw new Error('no web process of this program');
}

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

/** The CPU time in ms that the whole process (all its threads) has used so far. */
export function processCpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
}

/** The CPUs this process may run on ("0-3"), and the machine's load averages. */
export function machineNote() {
  const allowed = /Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '?';
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  return `CPUs ${allowed}, load average ${load}`;
}

export function cpuMs(pid) {
  // The fields after the command's name (which may hold spaces): utime and stime are the 12th and 13th.
  const stat = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / TICKS_PER_SECOND;
}
