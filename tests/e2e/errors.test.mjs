// Unexpected errors of the page become rate-limited toasts at the top centre;
// the browser's resize-observer notices, which come with resizing the window,
// are no errors and show nothing.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { App, TestHome } from './support.mjs';

let home;
let app;

before(async () => {
  home = new TestHome();
  app = await App.launch(home, { ready: `return !!document.querySelector('.toast-container')` });
});

after(async () => {
  await app?.close();
  home?.dispose();
});

const TOASTS = `return [...document.querySelectorAll('.toast:not(.removing)')].map((card) => [
  card.querySelector('.toast-title').textContent.trim(),
  card.querySelector('.toast-subtitle')?.textContent.trim() ?? null,
])`;

test('a rejection and five uncaught errors: three "Unexpected error" toasts and the summary, top centre', async () => {
  await app.execute(`
    Promise.reject('Could not read notes.md');
    for (let i = 1; i <= 5; i++) setTimeout(() => { throw new Error('Render step ' + i + ' failed'); }, 20 * i);`);
  await app.waitFor(`return document.querySelectorAll('.toast').length === 4`, 'four toasts');
  await app.pause(300); // past the entry animation
  assert.deepEqual(await app.execute(TOASTS), [
    ['Unexpected error', 'Could not read notes.md'],
    ['Unexpected error', 'Render step 1 failed'],
    ['Unexpected error', 'Render step 2 failed'],
    ['Multiple errors occurred', 'Reload the app if something seems wrong'],
  ]);

  const place = await app.execute(`
    const box = document.querySelector('.toast-container').getBoundingClientRect();
    return { top: box.top, middle: box.left + box.width / 2, centre: innerWidth / 2,
             roles: [...document.querySelectorAll('.toast')].map((card) => card.getAttribute('role')) };`);
  assert.equal(place.top, 16);
  assert.ok(Math.abs(place.middle - place.centre) <= 1, `centred: ${JSON.stringify(place)}`);
  assert.deepEqual(place.roles, ['alert', 'alert', 'alert', 'alert']);
  await app.screenshot('errors-toasts');

  await app.click('.toast button[aria-label="Dismiss"]');
  await app.waitFor(`return document.querySelectorAll('.toast').length === 3`, 'one toast fewer');
  assert.equal((await app.execute(TOASTS))[0][1], 'Render step 1 failed');
});

test('resizing the window, 1024×700 → 1920×1200 → 1400×900: the resize observer notices show no toast', async () => {
  // The toasts of the flows before have gone.
  await app.waitFor(`return !document.querySelector('.toast')`, 'no toast', { timeoutMs: 20000 });
  // The browser reports the notice when an observer's callback changes what it observes; this one
  // does so on every resize, so the notice surely arrives through the page's error handler.
  await app.execute(`
    window.__reported = [];
    window.addEventListener('error', (event) => window.__reported.push(event.message));
    const box = document.body.appendChild(document.createElement('div'));
    box.style.cssText = 'position: fixed; top: 0; left: 0; width: 50%; visibility: hidden';
    new ResizeObserver(() => { box.style.height = box.offsetWidth / 10 + 'px'; }).observe(box);`);
  for (const [width, height] of [[1024, 700], [1920, 1200], [1400, 900]]) {
    const rect = await app.session.command('POST', '/window/rect', { width, height });
    assert.deepEqual([rect.width, rect.height], [width, height]);
    await app.pause(500);
  }
  const reported = await app.execute(`return window.__reported`);
  assert.ok(reported.includes('ResizeObserver loop completed with undelivered notifications.'), JSON.stringify(reported));
  assert.deepEqual(await app.execute(TOASTS), []);
  await app.screenshot('resize-no-toast');
});
