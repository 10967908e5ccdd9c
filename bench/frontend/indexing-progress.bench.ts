// The page's work for the per-file progress events of a large project's
// document scan and semantic indexing, on the shape of the window benchmark
// (bench/e2e/file-tree.mjs): 6,000 PDFs extracted, then 43,000 files indexed,
// spread over 40 top folders of 49 sections. The stores' readers of the window
// are subscribed (status bar, file tree counts and rows). Each event arrives in
// its own task, as the shell delivers them, so batched publishing runs as it
// would in the window.
// Run from frontend/: npx vitest bench --run indexing-progress
// (INDEXING_BENCH_FILES=10000 for a smaller project.)
import { bench, describe } from 'vitest';
import { get } from 'svelte/store';
import { installFakeHost } from '../../frontend/src/app/testing/fakeHost';
import { leftStatus } from '../../frontend/src/app/chrome/statusBar';
import { resetTextCache, scanDocuments, textCacheStore } from '../../frontend/src/documents/textCache';
import {
  initSemanticIndex,
  resetSemanticIndex,
  semanticIndexedPaths,
  semanticIndexProgress,
  semanticIndexStatus,
  semanticPendingPaths,
} from '../../frontend/src/search/semanticIndexService';
import { documentProcessing, folderProcessingCounts } from '../../frontend/src/workspace/processing';

const FILES = Number(process.env.INDEXING_BENCH_FILES ?? 43_000);
const PDFS = Math.round((FILES * 6000) / 43_000);
const path = (k: number, ext: string) => `Part ${String(k % 40).padStart(2, '0')}/Section ${String(k % 49).padStart(2, '0')}/file-${k}.${ext}`;
const pdfs = Array.from({ length: PDFS }, (_, k) => path(k, 'pdf'));
const files = [...pdfs, ...Array.from({ length: FILES - PDFS }, (_, k) => path(PDFS + k, 'md'))];

const host = installFakeHost();
host.handle('ensure_model_available', null);
host.handle('rebuild_semantic_index', null);
host.handle('get_semantic_index_status', { status: 'Indexing', progress_current: 0, progress_total: FILES, error: null });

// The window's readers: the status bar's text, the tree's folder counts and row marks.
let statusText = '';
let folders = 0;
let rowsSeen = 0;
textCacheStore.subscribe((scan) => {
  statusText = leftStatus({ scan, status: get(semanticIndexStatus), progress: get(semanticIndexProgress), namedFile: null })?.text ?? '';
});
folderProcessingCounts.subscribe((counts) => (folders = counts.size));
documentProcessing.subscribe(() => (rowsSeen += 1));

const nextTask = () => new Promise<void>((resolve) => setImmediate(resolve));

async function run(): Promise<void> {
  resetTextCache();
  resetSemanticIndex();
  const extraction = host.defer('scan_and_cache_documents_with_status');
  const scan = scanDocuments();
  await nextTask();
  host.emit('text-cache-scan-paths', pdfs);
  for (const pdf of pdfs) {
    host.emit('text-cache-file-started', pdf);
    host.emit('text-cache-file-done', { rel_path: pdf, status: 'extracted', error: null });
    await nextTask();
  }
  if (!statusText.startsWith(`Preparing files for AI... (extracting ${PDFS}/${PDFS})`)) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    if (!statusText.includes(`${PDFS}/${PDFS}`)) throw new Error(`status bar not caught up: ${statusText}`);
  }
  extraction.resolve(pdfs.map((pdf) => ({ rel_path: pdf, status: 'extracted', error: null })));
  await scan;

  await initSemanticIndex();
  host.emit('semantic-scan-paths', files);
  for (const file of files) {
    host.emit('semantic-file-started', file);
    host.emit('semantic-file-indexed', file);
    await nextTask();
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  if (get(semanticIndexedPaths).size !== FILES || get(semanticPendingPaths).size !== 0 || folders !== 0) {
    throw new Error(`stores not caught up: ${get(semanticIndexedPaths).size} indexed, ${folders} folders counted`);
  }
  resetSemanticIndex();
}

describe(`progress events: ${PDFS} PDFs extracted, ${FILES} files indexed`, () => {
  bench(
    'one scan and one indexing run',
    async () => {
      const cpu = process.cpuUsage();
      const started = performance.now();
      rowsSeen = 0;
      await run();
      const used = process.cpuUsage(cpu);
      console.log(
        `wall ${(performance.now() - started).toFixed(0)} ms, cpu ${((used.user + used.system) / 1000).toFixed(0)} ms, ` +
          `${rowsSeen} row-store updates`,
      );
    },
    { iterations: 1, warmupIterations: 0 },
  );
});
