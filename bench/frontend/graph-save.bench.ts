// The page's share of a Markdown save in a project of 10,000 notes (the shape
// of bench/e2e/graph-save.mjs): the change set of one note applied to the
// store's copy of the graph, and the link data the styled editor is then fed
// (its wiki-link resolutions, broken links and the project's file list with
// every heading for completion).
// Run from frontend/: npx vitest bench --run graph-save
import { bench, describe } from 'vitest';
import type { GraphChanges, GraphIndex, FileGraphEntry } from '../../frontend/src/app/coreTypes';
import { applyGraphChanges } from '../../frontend/src/links/graphChanges';
import { graphFeed } from '../../frontend/src/documents/editor/graphFeed';

const NOTES = 10_000;
const notePath = (i: number) => `f${i % 100}/note-${i}.md`;
const entry = (i: number): FileGraphEntry => ({
  file_type: 'markdown',
  tags: [`topic-${i % 50}`, `status-${i % 5}`],
  tags_source: 'inline',
  outgoing_links: Array.from({ length: 19 }, (_, k) => ({
    target: k % 2 ? `note-${(i * 7 + k) % NOTES}` : `../${notePath((i * 13 + k) % NOTES)}`,
    display_text: 'see',
    anchor: k % 2 ? 'Section 1' : null,
    line: k * 2,
    context: 'the graph keeps links between notes and their headings so a writer finds what points where',
    link_type: k % 2 ? 'wiki_link' : 'markdown_link',
  })),
  headings: Array.from({ length: 4 }, (_, k) => ({ text: `Section ${k}`, level: 2, line: k * 10 })),
  content_hash: 'ab'.repeat(32),
});
const files: Record<string, FileGraphEntry> = {};
for (let i = 0; i < NOTES; i++) files[notePath(i)] = entry(i);
const graph: GraphIndex = JSON.parse(
  JSON.stringify({
    version: 1,
    updated_at: 't0',
    files,
    backlinks: {},
    tags_index: {},
    broken_links: Array.from({ length: 13_000 }, (_, k) => ({
      source: notePath(k % NOTES),
      target: `missing-${k}`,
      line: k % 40,
      link_type: 'wiki_link',
    })).sort((a, b) => (a.source < b.source ? -1 : a.source > b.source ? 1 : 0)),
  }),
);
const changes: GraphChanges = JSON.parse(
  JSON.stringify({
    generation: 'j:2',
    full_read_needed: false,
    updated_at: 't1',
    files: { [notePath(42)]: entry(43) },
    removed_files: [],
    backlinks: {},
    removed_backlinks: [],
    tags_index: {},
    removed_tags: [],
    broken_link_sources: [],
    broken_links: [],
  }),
);
const text = '# Note\n\n## Section 1\n\nSome prose.\n';

describe('a Markdown save in a project of 10,000 notes, on the page', () => {
  bench('the change set applied to the copy', () => {
    applyGraphChanges(graph, changes);
  });
  bench('the editor fed from the new copy', () => {
    graphFeed(applyGraphChanges(graph, changes), '/project', notePath(42), text);
  });
});
