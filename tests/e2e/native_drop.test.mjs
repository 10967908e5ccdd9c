// Files dragged onto the window from another program: a real drag under
// Xvfb, from a small GTK drag source (tests/e2e/drag_source.cpp) moved by
// xdotool. The shell takes the drag; the page hears "tuvek://drag-drop" and
// never a browser drop.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { App, TestHome, WELCOME } from './support.mjs';
import { windowIds, windowRect } from './x11.mjs';
import { dragSource, drag, startSource } from './drag_source.mjs';

let home;
let app;
let files;

const EVENTS = `return window.__drags.map((event) => event.type)`;

async function resetRecords() {
  await app.execute(`window.__drags.length = 0; window.__browserDrops = 0;`);
}

before(async () => {
  home = new TestHome();
  const project = home.project('drops', { 'ä b%20.md': '# a\n', 'notes.md': '# b\n' });
  files = [join(project, 'ä b%20.md'), join(project, 'notes.md')];
  app = await App.launch(home, { ready: WELCOME });
  await app.session.command('POST', '/window/rect', { x: 0, y: 0, width: 1400, height: 900 });
  await app.invoke('plugin:window|set_title', { title: 'Tuvek drop target' });
  await app.execute(`
    window.__drags = [];
    window.__TUVEK__.listen('tuvek://drag-drop', (event) => window.__drags.push(event));
    window.__browserDrops = 0;
    for (const name of ['dragenter', 'dragover', 'drop']) {
      document.addEventListener(name, (event) => { window.__browserDrops++; event.preventDefault(); }, true);
    }`);
});

after(async () => {
  await app?.close();
  home?.dispose();
});

test('two files dragged in and dropped: enter, over and drop with their absolute paths, no browser drop', async () => {
  assert.ok(existsSync(dragSource), dragSource);
  const view = windowRect(windowIds('^Tuvek drop target$')[0]);
  const source = await startSource(files.map((file) => pathToFileURL(file).href));
  try {
    await resetRecords();
    const target = { x: view.x + 500, y: view.y + 400 };
    await drag(source, [target, { x: target.x + 40, y: target.y + 20 }], {
      until: () => app.execute(`return window.__drags.some((event) => event.type === 'over')`),
    });
    await app.waitFor(`return window.__drags.some((event) => event.type === 'drop')`, 'the drop');
    const events = await app.execute(`return window.__drags`);
    const types = events.map((event) => event.type);
    assert.equal(types[0], 'enter', types.join());
    assert.equal(types.at(-1), 'drop', types.join());
    assert.ok(types.includes('over'), types.join());
    assert.ok(!types.includes('leave'), types.join());
    for (const event of [events[0], events.at(-1)]) assert.deepEqual(event.paths, files);
    const size = await app.execute(`return { width: innerWidth, height: innerHeight }`);
    const { x, y } = events.at(-1).position;
    assert.ok(x > 0 && x < size.width && y > 0 && y < size.height, JSON.stringify({ x, y, size }));
    assert.equal(await app.execute(`return window.__browserDrops`), 0);
  } finally {
    source.child.kill();
  }
});

test('a dragged web address gives no paths and opens nothing; dragging out again gives "leave"', async () => {
  const view = windowRect(windowIds('^Tuvek drop target$')[0]);
  const source = await startSource(['https://example.org/page']);
  try {
    await resetRecords();
    const target = { x: view.x + 600, y: view.y + 300 };
    await drag(source, [target], {
      until: () => app.execute(`return window.__drags.some((event) => event.type === 'over')`),
    });
    await app.waitFor(`return window.__drags.some((event) => event.type === 'drop')`, 'the drop');
    const events = await app.execute(`return window.__drags`);
    assert.deepEqual(events[0].paths, []);
    assert.deepEqual(events.at(-1).paths, []);
    await sleep(500);
    assert.equal(existsSync(home.openedLinks), false);
    assert.equal(await app.execute('return location.href'), 'tuvek://localhost/index.html');

    await resetRecords();
    await drag(source, [target, { x: source.x, y: source.y }]);
    await app.waitFor(`return window.__drags.some((event) => event.type === 'leave')`, 'the leave');
    assert.deepEqual(await app.execute(EVENTS).then((types) => [types[0], types.at(-1)]), ['enter', 'leave']);
    assert.equal(await app.execute(`return window.__browserDrops`), 0);
  } finally {
    source.child.kill();
  }
});
