// The loopback HTTPS server of the update tests, with an authority made for
// the test, for the flows that check for updates in the real window.

import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

let server;

/**
 * Starts the server in `folder`, answering the maker's manifest with
 * `manifest`; resolves with the variables that point the program at it.
 */
export async function updateServer(folder, manifest) {
  const openssl = (...args) => execFileSync('openssl', args, { cwd: folder, stdio: 'pipe' });
  const key = (file) => ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', file];
  openssl('req', '-x509', ...key('ca.key'), '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Tuvek test authority');
  writeFileSync(join(folder, 'san.ext'), 'subjectAltName=DNS:localhost,IP:127.0.0.1\n');
  openssl('req', ...key('server.key'), '-out', 'server.csr', '-subj', '/CN=localhost');
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'san.ext', '-out', 'server.pem');
  writeFileSync(join(folder, 'routes.json'), JSON.stringify({ '/latest.json': { status: 200, body: JSON.stringify(manifest) } }));
  server = spawn(join(SOURCE, 'tests/updates/update_server.py'), ['server.pem', 'server.key', 'routes.json'], { cwd: folder });
  const port = await new Promise((resolve, reject) => {
    server.stdout.once('data', (data) => {
      const match = /port (\d+)/.exec(String(data));
      if (match) resolve(match[1]);
      else reject(new Error(`the update server did not start: ${data}`));
    });
    server.once('error', reject);
  });
  return { TUVEK_TEST_UPDATE_HOST: `https://localhost:${port}`, TUVEK_TEST_UPDATE_CA: join(folder, 'ca.pem') };
}

/** Stops the server of the last `updateServer`, if any. */
export function stopUpdateServer() {
  server?.kill();
  server = undefined;
}
