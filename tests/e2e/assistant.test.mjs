// The assistant connection in the real window: the desktop status file that
// tells the MCP server program this application is open and which project
// it shows.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { App, binary, TestHome, WELCOME } from './support.mjs';

const home = new TestHome();
after(() => home.dispose());

async function until(condition, what) {
  for (let i = 0; i < 150; i += 1) {
    if (condition()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('the desktop status is written at start, follows the project, outlives a second launch and goes with the window', async () => {
  const status = join(home.path, '.tuvek', 'desktop_status.json');
  const read = () => JSON.parse(readFileSync(status, 'utf8'));
  const project = home.project('notes', { 'a.md': '# A\n', '.obsidian/app.json': '{}' });
  const app = await App.launch(home, { ready: WELCOME });

  await until(() => existsSync(status), 'the desktop status at start');
  const atStart = read();
  assert.deepEqual(Object.keys(atStart), ['desktop_version', 'root_path', 'last_active', 'is_obsidian_vault']);
  assert.equal(atStart.desktop_version, '1.0.5');
  assert.equal(atStart.root_path, null);
  assert.equal(atStart.is_obsidian_vault, false);
  assert.match(atStart.last_active, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  assert.equal(readFileSync(status, 'utf8').endsWith('}'), true);

  assert.deepEqual(await app.invoke('set_root_path', { path: project }), { value: null });
  const opened = read();
  assert.equal(opened.root_path, project);
  assert.equal(opened.is_obsidian_vault, true);

  // A second launch hands over to this one and ends: the file stays.
  const second = spawnSync(binary, [], { env: home.env(), timeout: 20_000, encoding: 'utf8' });
  assert.equal(second.status, 0, second.stderr);
  assert.equal(read().root_path, project);

  await app.close();
  await until(() => !existsSync(status), 'the desktop status to go with the window');
});
