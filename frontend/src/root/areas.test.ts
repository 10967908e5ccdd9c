// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AREA_FLOORS, importSpecifiers, layeringFaults } from './areas';

const src = fileURLToPath(new URL('..', import.meta.url));

function sources(): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(ts|svelte)$/.test(entry.name)) files.set(relative(src, path), readFileSync(path, 'utf8'));
    }
  };
  walk(src);
  return files;
}

describe('the order of the areas', () => {
  it('holds for the whole tree, whose folders are all areas', () => {
    const folders = readdirSync(src, { withFileTypes: true }).filter((entry) => entry.isDirectory());
    expect(folders.map((entry) => entry.name).sort()).toEqual(AREA_FLOORS.flat().sort());
    expect(layeringFaults(sources())).toEqual([]);
  });

  it.each([
    ['a lower area', 'documents/x.ts', "import { tabs } from '../app/tabs/tabStore';", []],
    ['its own area', 'documents/editor/x.ts', "import { a } from '../tabContent';", []],
    ['a package', 'app/x.ts', "import { get } from 'svelte/store';", []],
    ['the root importing every area', 'root/x.ts', "import W from '../workspace/FileTreePanel.svelte';", []],
    ['a test reaching above its area', 'app/x.test.ts', "import { startApplication } from '../root/startup';", []],
    ['a higher area', 'app/toasts.ts', "import { tabContentStore } from '../documents/tabContent';", ['app/toasts.ts → documents/tabContent']],
    ['a higher area by type', 'settings/x.ts', "import type {\n  Proposal,\n} from '../proposals/proposalsStore';", ['settings/x.ts → proposals/proposalsStore']],
    ['a higher area on demand', 'documents/x.svelte', "<script>const V = lazy(() => import('../versions/viewer/SnapshotViewer.svelte'));</script>", ['documents/x.svelte → versions/viewer/SnapshotViewer.svelte']],
    ['a higher area passed on', 'links/index.ts', "export { revealInTree } from '../workspace/fileTree';", ['links/index.ts → workspace/fileTree']],
    ['an area on the same floor', 'updates/x.ts', "import '../about/AboutSection.svelte';", ['updates/x.ts → about/AboutSection.svelte']],
    ['a shared test helper reaching above', 'app/testing/x.ts', "import { defaults } from '../../settings/defaults';", ['app/testing/x.ts → settings/defaults']],
  ])('an import of %s', (_, file, source, expected) => {
    const faults = layeringFaults(new Map([[file, source]]));
    expect(faults.map(({ file, imported }) => `${file} → ${imported}`)).toEqual(expected);
  });

  it('reads every form of import and no other quoted text', () => {
    const source = [
      "import A, { b, type C } from './a';",
      'import * as d from "./d";',
      "import './e.css';",
      "export * from './f';",
      "const g = await import('./g');",
      "const text = 'not an import from here';",
    ].join('\n');
    expect(importSpecifiers(source)).toEqual(['./a', './d', './e.css', './f', './g']);
  });
});
