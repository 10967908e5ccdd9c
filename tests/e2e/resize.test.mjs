// The window resized as a user drags it: the browser's resize-observer
// notices that come with it are no errors and show nothing.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { App, TestHome } from './support.mjs';

let home;
let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
  home?.dispose();
});

test('resizing the window, 1024×700 → 1920×1200 → 1400×900: the resize observer notices show no toast', async () => {
  home = new TestHome();
  const note = Array.from({ length: 80 }, (_, i) => `Paragraph ${i}: words enough to wrap again whenever the window changes its width.`);
  const project = home.project('Notes', { 'a.md': `# A\n\n${note.join('\n\n')}\n`, 'b.md': '# B\n' });
  app = await App.openProject(home, project, ['a.md', 'b.md']);
  await app.waitFor(`return !!document.querySelector('.cm-content')`, 'the note');
  // The browser reports the notice when an observer's callback changes what it observes; this one
  // does so on every resize, so the notice surely arrives through the page's error handler.
  await app.execute(`
    window.__reported = [];
    window.addEventListener('error', (event) => window.__reported.push(event.message));
    const box = document.body.appendChild(document.createElement('div'));
    box.style.width = '50%';
    new ResizeObserver(() => { box.style.height = box.offsetWidth / 10 + 'px'; }).observe(box);`);
  for (const [width, height] of [[1024, 700], [1920, 1200], [1400, 900]]) {
    const rect = await app.session.command('POST', '/window/rect', { width, height });
    assert.deepEqual([rect.width, rect.height], [width, height]);
    await app.pause(500);
  }
  const reported = await app.execute(`return window.__reported`);
  assert.ok(reported.includes('ResizeObserver loop completed with undelivered notifications.'), JSON.stringify(reported));
  assert.deepEqual(await app.texts('.toast-title'), []);
  await app.screenshot('resize-no-toast');
});
