// Project files reach the page through the tuvek-file and asset schemes (the
// latter also pictures outside the project); the texts shipped in the
// resource folder reach it through their commands.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, symlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { App, TestHome, WELCOME, writeTree } from './support.mjs';

const resources = resolve(dirname(fileURLToPath(import.meta.url)), '../../resources');
const png = readFileSync(join(resources, 'icons/32x32.png'));
const pdf = Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(100_000, 'x')]);

let home;
let app;
let project;

before(async () => {
  home = new TestHome();
  writeTree(home.path, { 'outside.png': png, 'secret.pdf': pdf });
  project = home.project('project', { 'img/a #1?.png': png, 'docs/My Paper.pdf': pdf });
  symlinkSync(join(home.path, 'secret.pdf'), join(project, 'leak.pdf'));
  app = await App.launch(home, { ready: WELCOME });
  assert.deepEqual(await app.invoke('set_root_path', { path: project }), { value: null });
});

after(async () => {
  await app?.close();
  home?.dispose();
});

// Loads an image in the page: its natural width, 0 when it did not load.
const IMAGE_WIDTH = `
  const image = new Image();
  const loaded = new Promise((resolve) => {
    image.onload = () => resolve(image.naturalWidth);
    image.onerror = () => resolve(0);
  });
  image.src = args[0];
  document.body.append(image);
  return await loaded;`;

// The addresses as the front end's host module builds them.
const projectFileUrl = (path) => 'tuvek-file://localhost/' + path.split('/').map(encodeURIComponent).join('/');
const assetUrl = (path) => 'asset://localhost/' + encodeURIComponent(path);

test('an image whose name holds "#" and "?" shows; a fetch reads the type and length; a link leading out is 404', async () => {
  assert.equal(await app.evaluate(IMAGE_WIDTH, projectFileUrl('img/a #1?.png')), 32);

  const fetched = await app.evaluate(`
    const answer = async (url) => {
      const response = await fetch(url);
      return {
        status: response.status,
        type: response.headers.get('Content-Type'),
        length: response.headers.get('Content-Length'),
        size: (await response.arrayBuffer()).byteLength,
      };
    };
    return [await answer(args[0]), await answer(args[1])];`,
    projectFileUrl('docs/My Paper.pdf'),
    projectFileUrl('leak.pdf'),
  );
  assert.deepEqual(fetched[0], { status: 200, type: 'application/pdf', length: String(pdf.length), size: pdf.length });
  assert.equal(fetched[1].status, 404);
});

test('the asset scheme shows an image inside the project and one outside it', async () => {
  assert.equal(await app.evaluate(IMAGE_WIDTH, assetUrl(join(project, 'img/a #1?.png'))), 32);
  assert.equal(await app.evaluate(IMAGE_WIDTH, assetUrl(join(home.path, 'outside.png'))), 32);
  assert.equal(await app.evaluate(IMAGE_WIDTH, assetUrl(join(project, '../outside.png'))), 32);
});

test('the shipped texts load from the default resource folder; the licences name what the program is made of', async () => {
  assert.equal(process.env.TUVEK_RESOURCE_DIR, undefined);
  const text = async (command) => (await app.invoke(command)).value;
  assert.equal(await text('get_eula_text'), readFileSync(join(resources, 'legal/EULA.md'), 'utf8'));
  assert.equal(await text('get_privacy_policy_text'), readFileSync(join(resources, 'legal/Privacy_Policy.md'), 'utf8'));
  assert.equal(await text('get_whats_new'), readFileSync(join(resources, 'WHATSNEW.md'), 'utf8'));
  assert.equal(await text('get_drag_icon_path'), join(resources, 'icons/32x32.png'));

  const licences = await text('get_license_text');
  const section = (heading) => {
    const start = licences.indexOf(`\n### ${heading}`);
    assert.notEqual(start, -1, heading);
    const end = licences.indexOf('\n### ', start + 1);
    return licences.slice(start, end === -1 ? undefined : end);
  };
  for (const [heading, named, licence] of [
    ['ICU', 'International Components for Unicode', 'Licences: MIT'],
    ['OpenSSL', 'libcrypto', 'Apache-2.0'],
    ['brotli', 'libbrotlidec', 'Licences: MIT'],
    ['webkitgtk', 'WebKitGTK', 'LGPL-2'],
    ['svelte 5.', 'Copyright', 'Licence: MIT'],
  ]) {
    assert.match(section(heading), new RegExp(named), heading);
    assert.ok(section(heading).includes(licence), `${heading}: ${licence}`);
  }
});
