import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import JSZip from 'jszip';
import mammoth from 'mammoth';
import { fakeHost, flushPromises } from '../../app/testing/fakeHost';
import { toasts } from '../../app/toasts';
import { buildDocx, docxPathFor, exportAsDocx, replaceQuestion } from './exportAsDocx';
import { fitInside, imageSize } from './imageSize';

/** The header of a PNG of that size (all the export reads of it). */
function png(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}

async function documentXml(bytes: Uint8Array): Promise<string> {
  const zip = await JSZip.loadAsync(bytes);
  return zip.file('word/document.xml')!.async('string');
}

/** The drawn size of every picture, in pixels (the writer stores EMU, 9525 a pixel). */
const pictureSizes = (xml: string) => [...xml.matchAll(/<wp:extent cx="(\d+)" cy="(\d+)"/g)].map((m) => [Number(m[1]) / 9525, Number(m[2]) / 9525]);

/** The text of each paragraph of the body, in order. */
const paragraphTexts = (xml: string) =>
  [...xml.matchAll(/<w:p>.*?<\/w:p>|<w:p [^>]*>.*?<\/w:p>/gs)].map((m) => [...m[0].matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((t) => t[1]).join(''));

describe('DOCX export', () => {
  it.each([
    ['notes.md', 'notes.docx'],
    ['a/README.MARKDOWN', 'a/README.docx'],
    ['notes.txt', 'notes.docx'],
    ['x.y/README', 'x.y/README.docx'],
    ['.env', '.env.docx'],
  ])('%s is written as %s', (source, output) => {
    expect(docxPathFor(source)).toBe(output);
  });

  it('picture sizes from the header, scaled down only, proportions kept', () => {
    expect(imageSize(png(1000, 200))).toEqual({ width: 1000, height: 200 });
    expect(imageSize(new TextEncoder().encode('not a picture'))).toBeNull();
    const gif = new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x20, 0x03, 0x58, 0x02]);
    expect(imageSize(gif)).toEqual({ width: 800, height: 600 });
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0x01, 0x2c, 0x02, 0x58, 3, 0, 0, 0]);
    expect(imageSize(jpeg)).toEqual({ width: 600, height: 300 });
    expect(fitInside({ width: 1000, height: 200 }, { width: 400, height: 300 })).toEqual({ width: 400, height: 80 });
    expect(fitInside({ width: 100, height: 50 }, { width: 400, height: 300 })).toEqual({ width: 100, height: 50 });
    expect(fitInside({ width: 300, height: 900 }, { width: 400, height: 300 })).toEqual({ width: 100, height: 300 });
  });

  it('the document read back: formats, links, quotes, pictures, lists and tables', async () => {
    const files: Record<string, Uint8Array> = { 'doc/wide.png': png(1000, 200), 'doc/small.png': png(100, 50), 'img/up.png': png(40, 40), 'doc/my fig.png': png(30, 30) };
    fakeHost.handle('read_file_binary', ({ path }: Record<string, unknown>) => {
      const bytes = files[path as string];
      if (!bytes) throw 'File not found';
      return bytes;
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const markdown = [
      '# Title',
      'Plain and **bold with [a link](https://x.org) inside** end.',
      '> First quoted.\n>\n> Second quoted.',
      '![remote](https://x.org/p.png)',
      'Before ![wide](wide.png) between ![small](./small.png) after ![up](../img/up.png)',
      '![fig](<my fig.png>)',
      '![gone](missing.png) ![outside](../../../etc/p.png)',
      '- [ ] open task\n- [x] done task',
      '3. three\n4. four\n5. five',
      '- outer\n  - nested',
      '| A | B | C |\n|---|---|---|\n| 1 | 2 | 3 |',
      '```\ncode line\n\nafter blank\n```',
      '---',
    ].join('\n\n');
    const bytes = await buildDocx(markdown, 'doc/notes.md', '/p');
    const xml = await documentXml(bytes);
    const html = (await mammoth.convertToHtml({ arrayBuffer: bytes.buffer as ArrayBuffer })).value;

    expect(html).toContain('<h1>Title</h1>');
    expect(html).toContain('<strong>bold with </strong><a href="https://x.org">a link</a><strong> inside</strong>');
    // The link's run is in the character style alone, not bold.
    expect(xml).toMatch(/<w:hyperlink[^>]*><w:r><w:rPr><w:rStyle w:val="Hyperlink"\/><\/w:rPr><w:t[^>]*>a link<\/w:t>/);
    const quoted = [...xml.matchAll(/<w:p><w:pPr>(.*?)<\/w:pPr><w:r>(?:<w:rPr>.*?<\/w:rPr>)?<w:t[^>]*>(First quoted\.|Second quoted\.)/g)];
    expect(quoted).toHaveLength(2);
    for (const [, properties] of quoted) {
      expect(properties).toContain('<w:left w:val="single" w:color="999999" w:sz="6" w:space="0"/>');
      expect(properties).toContain('<w:ind w:left="720"/>');
    }
    const texts = paragraphTexts(xml);
    expect(texts).toContain('[Image: remote]');
    expect(texts).toContain('[Image: gone]');
    expect(texts).toContain('[Image: outside]');
    expect(xml).toMatch(/<w:i\/>.*?<w:color w:val="666666"\/>.*?\[Image: remote\]/s);
    // Wide and small at their proportions; the one above the document's folder read from img/; a
    // name with a space in angle brackets.
    expect(pictureSizes(xml)).toEqual([
      [400, 80],
      [100, 50],
      [40, 40],
      [30, 30],
    ]);
    expect(fakeHost.argsOf('read_file_binary')).toEqual([
      { path: 'doc/wide.png' },
      { path: 'doc/small.png' },
      { path: 'img/up.png' },
      { path: 'doc/my fig.png' },
      { path: 'doc/missing.png' },
    ]);
    expect(texts).toEqual(expect.arrayContaining(['Before ', ' between ', ' after ']));
    expect(texts).toEqual(expect.arrayContaining(['• ☐ open task', '• ☑ done task', '3. three', '4. four', '5. five', '• outer']));
    expect(texts.some((text) => text.includes('nested'))).toBe(false);
    // Cell widths in fiftieths of a percent.
    expect([...xml.matchAll(/<w:tcW w:type="pct" w:w="(\d+)"\/>/g)].map((m) => Number(m[1]) / 50)).toEqual([33, 33, 33, 33, 33, 33]);
    expect(xml).toContain('<w:tblHeader/>');
    expect(texts).toEqual(expect.arrayContaining(['code line', ' ', 'after blank']));
    expect(xml).toContain('w:color="CCCCCC"');
  });

  it('character references show as their characters, in code as written', async () => {
    const written = '&amp; &copy; &#x263A;&nbsp;&lt;tag&gt;';
    const shown = '& © ☺\u00A0<tag>';
    const markdown = [
      `# Heading ${written}`,
      `Paragraph ${written} and **bold ${written}**`,
      `- item ${written}`,
      `| ${written} | head |\n|---|---|\n| ${written} | cell |`,
      `[link ${written}](https://x.org) and [**bold link** \`${written}\`](https://x.org)`,
      `Code \`${written}\``,
      `\`\`\`\n${written}\n\`\`\``,
      'Kept: &nosuchname; &notit; &amp;copy; <https://x.org/?a&amp;b>',
      `![picture ${written}](https://x.org/p.png)`,
    ].join('\n\n');
    const xml = await documentXml(await buildDocx(markdown, 'notes.md', '/p'));
    const paragraphs = [...new DOMParser().parseFromString(xml, 'application/xml').getElementsByTagName('w:p')]
      .map((paragraph) => [...paragraph.getElementsByTagName('w:t')].map((text) => text.textContent).join(''))
      .filter((text) => text !== '');
    expect(paragraphs).toEqual([
      `Heading ${shown}`,
      `Paragraph ${shown} and bold ${shown}`,
      `• item ${shown}`,
      shown,
      'head',
      shown,
      'cell',
      `link ${shown} and bold link ${written}`,
      `Code ${written}`,
      written,
      'Kept: &nosuchname; &notit; &copy; https://x.org/?a&amp;b',
      `[Image: picture ${shown}]`,
    ]);
  });

  it('writes beside the source with the toast; asks before replacing a document; never its own source', async () => {
    const written: unknown[] = [];
    fakeHost.handle('write_file_binary', (args: unknown) => void written.push(args));
    let listed = [{ path: 'notes/other.md', name: 'other.md', is_directory: false }];
    fakeHost.handle('list_files', () => listed);

    expect(await exportAsDocx('# Hi', 'notes/a.md', '/p')).toBe(true);
    expect(written).toEqual([{ path: '/p/notes/a.docx', data: expect.any(Array) }]);
    expect(fakeHost.argsOf('list_files')).toEqual([{ subpath: 'notes' }]);
    expect(get(toasts).map((toast) => [toast.title, toast.subtitle, toast.type])).toEqual([['Exported to DOCX', 'a.docx', 'success']]);

    // An existing a.docx: the question, Cancel keeps it without a toast; Replace writes.
    listed = [{ path: 'notes/a.docx', name: 'a.docx', is_directory: false }];
    const cancelled = exportAsDocx('# Hi', 'notes/a.md', '/p');
    await vi.waitFor(() => expect(get(replaceQuestion)?.name).toBe('a.docx'));
    get(replaceQuestion)!.answer(false);
    expect(await cancelled).toBe(false);
    expect(written).toHaveLength(1);
    expect(get(toasts)).toHaveLength(1);
    const replaced = exportAsDocx('# Hi', 'notes/a.md', '/p');
    await vi.waitFor(() => expect(get(replaceQuestion)).not.toBeNull());
    get(replaceQuestion)!.answer(true);
    expect(await replaced).toBe(true);
    expect(written).toHaveLength(2);

    // A second export asking while the first question waits: one question at a time, each answered.
    listed = [
      { path: 'notes/a.docx', name: 'a.docx', is_directory: false },
      { path: 'notes/b.docx', name: 'b.docx', is_directory: false },
    ];
    const first = exportAsDocx('# A', 'notes/a.md', '/p');
    const second = exportAsDocx('# B', 'notes/b.md', '/p');
    await vi.waitFor(() => expect(get(replaceQuestion)?.name).toBe('a.docx'));
    await flushPromises();
    expect(get(replaceQuestion)?.name).toBe('a.docx');
    get(replaceQuestion)!.answer(true);
    await vi.waitFor(() => expect(get(replaceQuestion)?.name).toBe('b.docx'));
    get(replaceQuestion)!.answer(false);
    expect([await first, await second]).toEqual([true, false]);
    expect(written.map((each) => (each as { path: string }).path)).toEqual(['/p/notes/a.docx', '/p/notes/a.docx', '/p/notes/a.docx']);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await exportAsDocx('x', 'a.docx', '/p')).toBe(false);
    fakeHost.fail('write_file_binary', 'Disk full');
    listed = [];
    expect(await exportAsDocx('x', 'b.md', '/p')).toBe(false);
    await flushPromises();
    expect(get(toasts).slice(-2).map((toast) => [toast.title, toast.subtitle, toast.type])).toEqual([
      ['Export failed', 'The export would replace its own source', 'error'],
      ['Export failed', 'Disk full', 'error'],
    ]);
  });
});
