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

/**
 * A linked project shaped like the core's graph benchmark (bench/graph_notes.h):
 * `count` notes of about 2 KB at "f<i % 100>/note-<i>.md", prose with a link
 * or a tag about every 100 bytes (wiki links with anchors and aliases, a tenth
 * of them to notes that do not exist, Markdown links, images), headings, fenced
 * code and code spans; 200 PDFs and 20 pictures beside them.
 */
export function generateLinkedNotes(root, count) {
  const next = random(3);
  const pick = (n) => next() % n;
  const words = ['the', 'graph', 'keeps', 'links', 'between', 'notes', 'and', 'their', 'headings', 'so', 'a', 'writer', 'finds', 'what', 'points', 'where'];
  const notePath = (i) => `f${i % 100}/note-${i}.md`;
  for (let folder = 0; folder < 100; folder++) mkdirSync(join(root, `f${folder}`), { recursive: true });
  for (let i = 0; i < count; i++) {
    let out = `tags: [topic-${pick(50)}, status-${pick(5)}]\n# Note ${pick(count)}\n\n`;
    let sinceLink = 0;
    while (out.length < 2000) {
      const roll = pick(100);
      if (roll < 3) {
        out += `\n## Section ${pick(20)} ##\n`;
      } else if (roll < 4) {
        out += "\n```js\nconst x = '[[not-a-link]]';\n```\n";
      } else if (roll < 6) {
        out += 'Use `[[code]]` here. ';
      } else if (sinceLink >= 90) {
        const target = pick(count);
        const kind = pick(10);
        if (kind < 5) out += pick(10) === 0 ? `[[missing-${target}]] ` : `[[note-${target}#Section 1|see]] `;
        else if (kind < 8) out += `[more](../${notePath(target)}) `;
        else if (kind < 9) out += `![figure](../images/fig-${pick(20)}.png "Figure") `;
        else out += '\ntag: [extra]\n';
        sinceLink = 0;
        continue;
      } else {
        const word = words[pick(16)];
        out += word + (pick(12) === 0 ? '.\n' : ' ');
        sinceLink += word.length + 1;
        continue;
      }
      sinceLink += 20;
    }
    writeFileSync(join(root, notePath(i)), out);
  }
  mkdirSync(join(root, 'docs'), { recursive: true });
  mkdirSync(join(root, 'images'), { recursive: true });
  for (let i = 0; i < 200; i++) writeFileSync(join(root, 'docs', `report-${i}.pdf`), '%PDF-1.4\n');
  for (let i = 0; i < 20; i++) writeFileSync(join(root, 'images', `fig-${i}.png`), '\x89PNG');
  return notePath;
}
