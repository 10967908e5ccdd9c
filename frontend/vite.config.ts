import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The shell's build passes its own output folder (TUVEK_FRONTEND_OUT) so that
// several build folders never write into the same dist/ at once.
export default defineConfig({
  plugins: [svelte()],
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
    setupFiles: ['src/app/testing/setup.ts'],
    restoreMocks: true,
    // The front end's benchmarks live with the others under bench/.
    benchmark: { include: ['../bench/frontend/*.bench.ts'] },
    // Tests that mount the styled editor run the whole code-editor framework in
    // jsdom; on a machine busy with builds the default 5 s is not enough.
    testTimeout: 20_000,
  },
  server: { fs: { allow: ['..'] } },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
