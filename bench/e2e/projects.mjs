// Generated projects for the window benchmarks, shaped like the core's file
// benchmark: 40 top folders of 49 sub-folders each (2,000 folders), 25 files
// in every folder (50,000 files), mostly Markdown.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** A deterministic pseudo-random sequence. */
function random(seed) {
  let state = seed;
  return () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state >>> 8;
  };
}

export function generateLargeProject(root) {
  const next = random(7);
  const extensions = ['.md', '.md', '.md', '.md', '.txt', '.png', '.pdf', ''];
  const folders = [];
  const fill = (folder) => {
    for (let i = 0; i < 25; i++) {
      const name = `${next() % 2 ? 'Chapter ' : 'note-'}${next() % 100000}-${i}${extensions[next() % 8]}`;
      writeFileSync(join(folder, name), `# ${name}\n`);
    }
  };
  for (let top = 0; top < 40; top++) {
    const topName = `${top % 3 ? 'Part ' : 'drafts-'}${top}`;
    mkdirSync(join(root, topName), { recursive: true });
    fill(join(root, topName));
    folders.push(topName);
    for (let sub = 0; sub < 49; sub++) {
      const path = `${topName}/${sub % 2 ? 'Section ' : 'scene-'}${sub}`;
      mkdirSync(join(root, path));
      fill(join(root, path));
      folders.push(path);
    }
  }
  return folders;
}

/** One folder holding `count` Markdown files. */
export function generateWideFolder(root, name, count) {
  mkdirSync(join(root, name), { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(root, name, `entry-${String(i).padStart(5, '0')}.md`), `# ${i}\n`);
}
