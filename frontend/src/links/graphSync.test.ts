// The page's copy of the link graph against the core itself: after a random
// series of saves (links added and removed, tags and headings changed, new
// notes) and renames with their link rewrites, brought up to date by the
// save's follow-up or the project poll, the store holds exactly what a full
// read of the core gives, and got there from change sets.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fakeHost } from '../app/testing/fakeHost';
import { Core, invokeProgram } from '../app/testing/core';
import type { GraphIndex, LinkReplacement } from '../app/host';
import { graphIndex, graphIndexStore } from './graphIndexStore';

const program = invokeProgram();

/** A deterministic pseudo-random sequence. */
function random(seed: number): (n: number) => number {
  let state = seed;
  return (n) => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return (state >>> 8) % n;
  };
}

describe.skipIf(!program)('the graph store against the core', () => {
  let core: Core;
  let root: string;

  beforeEach(() => {
    root = mkdtempSync(join(tmpdir(), 'tuvek-graph-sync-'));
    core = new Core(program!);
    core.route(fakeHost, ['get_graph_changes', 'get_graph_index', 'get_graph_updated_at']);
  });

  afterEach(async () => {
    await core.stop();
    rmSync(root, { recursive: true, force: true });
  });

  it('after random saves and renames the store equals a fresh full read', async () => {
    const pick = random(55);
    const paths = ['a.md', 'b.md', 'Plan.md', 'sub/c.md', 'sub/Notes.md', 'deep/x/d.md', 'pic.png', 'ssh setup.md'];
    const folderOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
    const relativeTo = (from: string, to: string) => {
      const up = folderOf(from) === '' ? 0 : folderOf(from).split('/').length;
      return '../'.repeat(up) + to;
    };
    const stem = (path: string) => path.slice(path.lastIndexOf('/') + 1).replace(/\.md$/, '');
    const noteText = (self: string) => {
      const notes = paths.filter((path) => path.endsWith('.md'));
      const lines = [`tags: [t${pick(4)}, t${pick(4)}]`, `# Title ${pick(3)}`, ''];
      for (let line = 0; line < 2 + pick(5); line++) {
        const target = notes[pick(notes.length)]!;
        const parts = ['Some prose'];
        if (pick(2)) parts.push(`[[${stem(target)}]]`);
        if (pick(3) === 0) parts.push(`[[missing-${pick(3)}]]`);
        if (pick(2)) parts.push(`[x](${relativeTo(self, target).replaceAll(' ', '%20')})`);
        if (pick(4) === 0) parts.push(`![p](${relativeTo(self, 'pic.png')})`);
        if (pick(4) === 0) parts.push(`[[#Title ${pick(3)}]]`);
        if (pick(5) === 0) lines.push(`## Part ${pick(3)}`);
        lines.push(parts.join(' '));
      }
      return `${lines.join('\n')}\n`;
    };
    for (const path of paths) {
      mkdirSync(join(root, dirname(path)), { recursive: true });
      writeFileSync(join(root, path), path.endsWith('.png') ? 'png' : noteText(path));
    }
    await core.call('set_root_path', { path: root });
    await core.call('rebuild_graph_index');
    await graphIndexStore.loadIndex();
    const fullReads = () => fakeHost.argsOf('get_graph_index').length;
    expect(fullReads()).toBe(1);

    let renamed = 0;
    for (let step = 0; step < 40; step++) {
      for (let edit = 0; edit <= pick(3); edit++) {
        const notes = paths.filter((path) => path.endsWith('.md'));
        const action = pick(6);
        if (action === 0) {
          // A rename or move with its link rewrites, as the rename flow makes it.
          const from = notes[pick(notes.length)]!;
          const to = `${['', 'sub/', 'moved/'][pick(3)]}r${renamed++} ${stem(from)}.md`;
          const planned = (await core.call('scan_rename_link_updates', { oldPath: from, newPath: to })) as LinkReplacement[];
          if (folderOf(to) !== '') mkdirSync(join(root, folderOf(to)), { recursive: true });
          await core.call('rename_item', { oldPath: from, newPath: to });
          await core.call('apply_rename_link_updates', { replacements: planned });
          paths[paths.indexOf(from)] = to;
        } else if (action === 1) {
          const path = `new/n${step}-${edit}.md`;
          paths.push(path);
          await core.call('write_file', { path, content: noteText(path) });
        } else {
          const path = notes[pick(notes.length)]!;
          await core.call('write_file', { path, content: noteText(path) });
        }
      }
      // The save's follow-up, or the project poll.
      if (pick(2)) await graphIndexStore.loadIndex();
      else await graphIndexStore.checkForUpdates();
      const full = (await core.call('get_graph_index')) as GraphIndex;
      expect(get(graphIndex)).toEqual(full);
    }
    expect(renamed).toBeGreaterThan(0);
    // Every step after the first read came as a change set.
    expect(fullReads()).toBe(1);
    expect(graphIndexStore.getState().status).toBe('idle');
  });
});
