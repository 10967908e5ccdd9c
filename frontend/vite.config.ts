import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { cpSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

/**
 * The PDF renderer's data files (character maps, standard fonts, colour
 * profiles, decoders) served as the application's own assets under pdfjs/.
 */
function pdfAssets() {
  const source = fileURLToPath(new URL('./node_modules/pdfjs-dist/', import.meta.url));
  return {
    name: 'tuvek-pdf-assets',
    apply: 'build' as const,
    writeBundle(options: { dir?: string }) {
      if (!options.dir) return;
      for (const folder of ['cmaps', 'standard_fonts', 'iccs', 'wasm']) {
        cpSync(join(source, folder), join(options.dir, 'pdfjs', folder), { recursive: true });
      }
    },
  };
}

/**
 * The font faces the first screen draws, fetched with the page instead of
 * after its first layout: the web view paints a page that is still loading
 * fonts only once they have arrived, so finding them late delays the first
 * paint by their whole round trip.
 */
function preloadFirstScreenFonts(files: RegExp[]) {
  return {
    name: 'tuvek-preload-fonts',
    apply: 'build' as const,
    transformIndexHtml: {
      order: 'post' as const,
      handler(_html: string, context: { bundle?: Record<string, { fileName: string }> }) {
        return Object.values(context.bundle ?? {})
          .map((output) => output.fileName)
          .filter((name) => files.some((file) => file.test(name)))
          .map((name) => ({
            tag: 'link',
            attrs: { rel: 'preload', href: `/${name}`, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head' as const,
          }));
      },
    },
  };
}

// The shell's build passes its own output folder (TUVEK_FRONTEND_OUT) so that
// several build folders never write into the same dist/ at once.
export default defineConfig({
  plugins: [
    svelte(),
    pdfAssets(),
    // The interface text and the wordmark of the welcome screen and the empty project.
    preloadFirstScreenFonts([/^assets\/inter-latin-400-normal-[\w-]+\.woff2$/, /^assets\/montserrat-alternates-latin-700-normal-[\w-]+\.woff2$/]),
  ],
  build: {
    outDir: process.env.TUVEK_FRONTEND_OUT ?? 'dist',
    emptyOutDir: true,
    // The page is served by the shell from its embedded table; the web view is
    // recent WebKit, so no preload polyfill or legacy transforms are needed.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/root/testing/setup.ts'],
    restoreMocks: true,
    // The front end's benchmarks live with the others under bench/.
    benchmark: { include: ['../bench/frontend/*.bench.ts'] },
    // Tests that mount the styled editor run the whole code-editor framework in
    // jsdom; on a machine busy with builds the default 5 s is not enough.
    testTimeout: 20_000,
    // The page's build takes the DOCX converter's browser files (its
    // package's "browser" field); the tests run its browser bundle.
    alias: [{ find: /^mammoth$/, replacement: new URL('./node_modules/mammoth/mammoth.browser.js', import.meta.url).pathname }],
  },
  server: { fs: { allow: ['..'] } },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
