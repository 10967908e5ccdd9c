// A small GTK drag source (drag_source.cpp) and a pointer moved by xdotool:
// files dragged onto the window from another program, as a hand does it.

import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { binary } from './support.mjs';
import { windowIds, windowRect, xdotool } from './x11.mjs';

export const dragSource = join(dirname(binary), 'tuvek-drag-source');

// A drag source offering `uris`, placed right of the application's window.
export async function startSource(uris) {
  const title = `drag source ${Math.random().toString(36).slice(2)}`;
  const child = spawn(dragSource, [title, 1420, 80, ...uris], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => String(chunk).includes('ready') && resolve());
    child.once('exit', (code) => reject(new Error(`the drag source ended with ${code}`)));
  });
  const rect = windowRect(windowIds(`^${title}$`)[0]);
  return { child, x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
}

// Moves the pointer in small steps, as a hand does: each step is a motion
// the drag protocol passes on.
async function glide(from, to, steps = 20) {
  for (let i = 1; i <= steps; i++) {
    xdotool('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
    await sleep(30);
  }
}

// Presses on the source, drags to each point in turn, releases on the last.
// `until`, when given, is a page check that must hold before the release:
// on a busy machine the window may not have answered the drag's last motion
// yet, and a release then ends the drag without a drop. Meanwhile the pointer
// wiggles by a pixel, since the window only answers a new motion.
export async function drag(source, points, { until } = {}) {
  xdotool('mousemove', source.x, source.y);
  await sleep(200);
  xdotool('mousedown', 1);
  await sleep(100);
  let at = { x: source.x, y: source.y };
  for (const point of points) {
    await glide(at, point);
    at = point;
    await sleep(300);
  }
  if (until) {
    const deadline = Date.now() + 15_000;
    for (let i = 1; !(await until()); i++) {
      if (Date.now() > deadline) {
        xdotool('mouseup', 1);
        throw new Error('the window never saw the drag over its target');
      }
      xdotool('mousemove', at.x + (i % 2), at.y);
      await sleep(200);
    }
  }
  xdotool('mouseup', 1);
}
