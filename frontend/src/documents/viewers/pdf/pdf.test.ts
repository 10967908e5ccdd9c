import { afterEach, describe, expect, it, vi } from 'vitest';
import { fitChanges, fitScale, steppedScale } from './fit';
import { fetchPdfBytes, loadWithRetry } from './load';
import { RenderQueue } from './renderQueue';
import { itemSpans, joinItems, searchPages } from './search';
import { activeOutlinePage, clampSidebarWidth, readOutline, storedSidebarWidth, SIDEBAR_KEYS } from './sidebarState';
import { sizeTextLayer } from './textLayer';

describe('PDF zoom and fit', () => {
  it.each([
    ['width', { width: 600, height: 800 }, { width: 648, height: 500 }, 1],
    ['page', { width: 600, height: 800 }, { width: 648, height: 424 }, 0.5],
    ['page, the width narrower', { width: 600, height: 100 }, { width: 348, height: 1000 }, 0.5],
  ] as const)('fit %s', (mode, page, area, expected) => {
    expect(fitScale(mode.startsWith('page') ? 'page' : 'width', page, area)).toBeCloseTo(expected);
  });

  it('a fit scale applies from 0.5 % of the new value; steps stop at 0.25 and 5', () => {
    expect(fitChanges(1, 1.004)).toBe(false);
    expect(fitChanges(1, 1.006)).toBe(true);
    expect(fitChanges(1, 0.994)).toBe(true);
    expect(steppedScale(4.9, 1)).toBe(5);
    expect(steppedScale(5, 1)).toBe(5);
    expect(steppedScale(0.3, -1)).toBe(0.25);
    expect(steppedScale(1, 1, 0.1)).toBe(1.1);
  });
});

describe('PDF text layer', () => {
  // The renderer sizes the layer and the font of its spans from --total-scale-factor;
  // a layer without it kept the default font and drifted off the drawn text when zoomed.
  it.each([
    ['zoomed to 196 %', { scale: 1.96 }, '1.96', '1.96'],
    ['a page with its own user unit', { scale: 0.5, userUnit: 2 }, '0.5', '1'],
    ['at 100 %', { scale: 1, userUnit: 1 }, '1', '1'],
  ])('%s', (_case, viewport, scaleFactor, total) => {
    const layer = document.createElement('div');
    sizeTextLayer(layer, viewport);
    expect(layer.style.getPropertyValue('--scale-factor')).toBe(scaleFactor);
    expect(layer.style.getPropertyValue('--total-scale-factor')).toBe(total);
    expect(layer.style.getPropertyValue('--scale-round-x')).toBe('1px');
    expect(layer.style.getPropertyValue('--scale-round-y')).toBe('1px');
  });
});

describe('PDF loading', () => {
  afterEach(() => vi.unstubAllGlobals());

  function serve(...responses: (() => Response)[]) {
    const fetch = vi.fn(async () => responses.shift()!());
    vi.stubGlobal('fetch', fetch);
    return fetch;
  }

  async function load(open: (bytes: Uint8Array) => Promise<string> = async () => 'doc') {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const waits: number[] = [];
    const outcome = await loadWithRetry({
      attempt: async () => open(await fetchPdfBytes('tuvek-file://localhost/a.pdf', () => {})),
      wait: async (ms) => void waits.push(ms),
      current: () => true,
    });
    return { outcome, waits };
  }

  it.each([
    ['a 404', () => new Response('no', { status: 404 }), 'Failed to load PDF: Failed to fetch PDF: 404'],
    ['no bytes', () => new Response(new Uint8Array(0)), 'Failed to load PDF: Empty response from protocol handler (0 bytes received)'],
  ])('%s fails after one retry 500 ms later', async (_name, response, text) => {
    const fetch = serve(response, response);
    const { outcome, waits } = await load();
    expect(outcome).toEqual({ error: text });
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(waits).toEqual([500]);
  });

  it('an encrypted document says so at once; a second attempt may succeed; progress follows the body', async () => {
    serve(() => new Response(new Uint8Array([1])));
    const { outcome, waits } = await load(async () => {
      throw new Error('No password given');
    });
    expect(outcome).toEqual({ error: 'This PDF is encrypted or password-protected and cannot be displayed.' });
    expect(waits).toEqual([]);

    serve(() => new Response('x', { status: 500 }), () => new Response(new Uint8Array([1, 2])));
    expect((await load()).outcome).toEqual({ document: 'doc' });

    const body = new ReadableStream({
      start(controller) {
        controller.enqueue(new Uint8Array(3));
        controller.enqueue(new Uint8Array(1));
        controller.close();
      },
    });
    vi.stubGlobal('fetch', async () => new Response(body, { headers: { 'Content-Length': '4' } }));
    const seen: number[] = [];
    expect((await fetchPdfBytes('x', (percent) => seen.push(percent))).length).toBe(4);
    expect(seen).toEqual([75, 100]);
  });
});

describe('PDF rendering queue', () => {
  it('never more than three at once, a page wanted now first; far pages released', async () => {
    const finish = new Map<number, () => void>();
    const order: number[] = [];
    const queue = new RenderQueue(
      (page) =>
        new Promise<void>((resolve) => {
          order.push(page);
          finish.set(page, resolve);
        }),
    );
    for (const page of [1, 2, 3, 4, 5]) queue.request(page);
    queue.request(100, true);
    queue.request(4);
    expect(queue.active).toBe(3);
    expect(queue.queued).toEqual([100, 4, 5]);
    finish.get(1)!();
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual([1, 2, 3, 100]);
    expect(queue.active).toBe(3);
    expect(queue.releaseFar(100).sort((a, b) => a - b)).toEqual([1, 2, 3]);
    expect([...queue.rendered]).toEqual([100]);
    expect(queue.queued).toEqual([]);
  });

  it('a page wanted now is drawn alone: its neighbours and the pages in view wait until it is drawn', async () => {
    const finish = new Map<number, () => void>();
    const order: number[] = [];
    const queue = new RenderQueue((page) => new Promise<void>((resolve) => (order.push(page), finish.set(page, resolve))));
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    queue.request(200, true);
    queue.request(199);
    queue.request(201);
    expect([order, queue.queued]).toEqual([[200], [199, 201]]);
    finish.get(200)!();
    await settle();
    expect(order).toEqual([200, 199, 201]);
    // Another page wanted now takes the free place beside those, and holds back what comes after it.
    queue.request(50, true);
    queue.request(51);
    expect([order, queue.queued]).toEqual([[200, 199, 201, 50], [51]]);
    finish.get(199)!();
    await settle();
    expect(queue.queued).toEqual([51]);
    finish.get(50)!();
    await settle();
    expect(order).toEqual([200, 199, 201, 50, 51]);
  });
});

describe('PDF search', () => {
  it('results never overlap, whole words only when asked, case folded without moving offsets', () => {
    expect(searchPages(['aaaa', 'x aa'], 'aa', false, false)).toEqual([
      { page: 1, index: 0, length: 2 },
      { page: 1, index: 2, length: 2 },
      { page: 2, index: 2, length: 2 },
    ]);
    expect(searchPages(['needles needle'], 'needle', false, true)).toEqual([{ page: 1, index: 8, length: 6 }]);
    expect(searchPages(['İ Needle'], 'needle', false, false)).toEqual([{ page: 1, index: 2, length: 6 }]);
    expect(searchPages(['Needle'], 'needle', true, false)).toEqual([]);
    expect(searchPages(['x'], '  ', false, false)).toEqual([]);
  });

  it('a result maps to the parts of the text items it covers', () => {
    const { text, offsets } = joinItems(['Hello', 'wor', 'ld']);
    expect(text).toBe('Hello wor ld');
    expect(itemSpans(offsets, 4, 5)).toEqual([
      { item: 0, from: 4, to: 5 },
      { item: 1, from: 0, to: 3 },
    ]);
  });
});

describe('PDF sidebar', () => {
  it('width kept within 120 to 400 and read back for the next PDF', () => {
    expect(clampSidebarWidth(50)).toBe(120);
    expect(clampSidebarWidth(999)).toBe(400);
    expect(storedSidebarWidth()).toBe(200);
    localStorage.setItem(SIDEBAR_KEYS.width, '260');
    expect(storedSidebarWidth()).toBe(260);
    localStorage.removeItem(SIDEBAR_KEYS.width);
  });

  it('bookmarks with their pages, named destinations looked up; the highlighted row', async () => {
    const document = {
      getOutline: async () => [
        { title: 'One', bold: true, dest: [{ num: 5, gen: 0 }], items: [{ title: '', dest: 'named', items: [] }] },
        { title: 'Lost', dest: 'nowhere', items: [] },
      ],
      getDestination: async (name: string) => (name === 'named' ? [{ num: 9, gen: 0 }] : null),
      getPageIndex: async (ref: { num: number }) => (ref.num === 5 ? 2 : 6),
    };
    const rows = await readOutline(document);
    expect(rows).toEqual([
      { title: 'One', bold: true, italic: false, page: 3, children: [{ title: 'Untitled', bold: false, italic: false, page: 7, children: [] }] },
      { title: 'Lost', bold: false, italic: false, page: null, children: [] },
    ]);
    expect(activeOutlinePage(rows, 5)).toBe(3);
    expect(activeOutlinePage(rows, 8)).toBe(7);
    expect(activeOutlinePage(rows, 1)).toBeNull();
  });
});
