import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { Document, ExternalHyperlink, Packer, Paragraph, Table, TableCell, TableRow, TextRun, VerticalMergeType } from 'docx';
import { fakeHost, flushPromises } from '../../app/testing/fakeHost';
import { effectiveZoom, steppedZoom } from './imageZoom';
import DocxViewer from './DocxViewer.svelte';
import { sanitiseDocxHtml } from './docxHtml';
import ImageViewer from './ImageViewer.svelte';
import EditorArea from '../../root/EditorArea.svelte';
import { tabStore } from '../../app/tabs/tabStore';
import { linkAutoUpdate } from '../../settings/preferences';
import { renameTreeItem } from '../../workspace/itemMoves';

describe('picture viewer', () => {
  it.each([
    ['a small picture fits at 100 %', { width: 200, height: 100 }, { width: 800, height: 600 }, 1],
    ['a large one shrinks to the area less 32 px', { width: 1536, height: 200 }, { width: 800, height: 600 }, 0.5],
    ['no size known yet', { width: 0, height: 0 }, { width: 800, height: 600 }, 1],
  ])('%s', (_name, natural, area, expected) => {
    expect(effectiveZoom({ mode: 'fit', custom: 3, natural, area })).toBeCloseTo(expected);
  });

  it('zoom steps: 0.2 → 0.1 → 0.1, up to 5; a new file fits again', async () => {
    expect(steppedZoom(0.2, -1)).toBe(0.1);
    expect(steppedZoom(0.1, -1)).toBe(0.1);
    expect(steppedZoom(4.9, 1)).toBe(5);
    const { rerender } = render(ImageViewer, { filePath: 'a.png' });
    const image = screen.getByRole('img') as HTMLImageElement;
    expect(image.getAttribute('src')).toBe('tuvek-file://localhost/a.png');
    Object.defineProperty(image, 'naturalWidth', { value: 400 });
    Object.defineProperty(image, 'naturalHeight', { value: 300 });
    await fireEvent.load(image);
    expect(screen.getByText('400 x 300')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Zoom In' }));
    expect(screen.getByText('125%')).toBeTruthy();
    expect(image.style.width).toBe('500px');
    await fireEvent.keyDown(screen.getByRole('region'), { key: '0', ctrlKey: true });
    expect(screen.getByText('100%')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Zoom In' }));
    await rerender({ filePath: 'b.png' });
    expect(screen.getByRole('button', { name: 'Fit' }).classList.contains('active')).toBe(true);
    await fireEvent.error(screen.getByRole('img'));
    expect(screen.getByText('Failed to load image: b.png')).toBeTruthy();
  });
});

async function docxBytes(): Promise<Uint8Array> {
  const document = new Document({
    sections: [
      {
        children: [
          new Paragraph({ children: [new TextRun({ text: 'Bold', bold: true }), new TextRun('face and more')] }),
          new Paragraph({
            children: [
              new ExternalHyperlink({ link: 'mailto:a@b.c', children: [new TextRun('Write')] }),
              new TextRun(' or '),
              new ExternalHyperlink({ link: 'https://x.org', children: [new TextRun('visit')] }),
            ],
          }),
          new Table({
            rows: [
              new TableRow({ children: [new TableCell({ columnSpan: 2, children: [new Paragraph('Merged')] })] }),
              new TableRow({ children: [new TableCell({ children: [new Paragraph('L')] }), new TableCell({ verticalMerge: VerticalMergeType.RESTART, children: [new Paragraph('R')] })] }),
            ],
          }),
        ],
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}

describe('DOCX viewer', () => {
  it('shows the document: merged cells kept, scripts dropped; links open outside; a split word marked in its first part', async () => {
    const bytes = await docxBytes();
    fakeHost.handle('read_file_binary', () => bytes);
    fakeHost.handle('open_url', null);
    render(DocxViewer, { filePath: 'a.docx', tabId: 'file:a.docx' });
    await vi.waitFor(() => expect(document.querySelector('.docx-content')).toBeTruthy());
    const content = document.querySelector('.docx-content')!;
    expect(content.querySelector('td[colspan="2"]')?.textContent).toBe('Merged');
    expect(screen.getByText('View Only')).toBeTruthy();

    await fireEvent.click(screen.getByText('Write'));
    await fireEvent.click(screen.getByText('visit'));
    expect(fakeHost.argsOf('open_url')).toEqual([{ url: 'mailto:a@b.c' }, { url: 'https://x.org' }]);

    await fireEvent.keyDown(screen.getByRole('region'), { key: 'f', ctrlKey: true });
    await fireEvent.input(await screen.findByRole('textbox', { name: 'Search text' }), { target: { value: 'boldface' } });
    await vi.waitFor(() => expect(content.querySelectorAll('mark.docx-search-highlight')).toHaveLength(1));
    expect(content.querySelector('mark.docx-search-current')?.textContent).toBe('Bold');
    await fireEvent.keyDown(screen.getByRole('region'), { key: 'Escape' });
    expect(content.querySelectorAll('mark')).toHaveLength(0);
    expect(content.textContent).toContain('Boldface and more');
  });

  it('sanitised HTML keeps a merged-cell table and drops scripts and handlers', () => {
    const clean = sanitiseDocxHtml('<table><tr><td colspan="2" rowspan="1" onclick="x()">a</td></tr></table><script>x()</script><img src="data:image/png;base64,AA" onerror="x()">');
    expect(clean).toContain('<td colspan="2" rowspan="1">a</td>');
    expect(clean).toContain('src="data:image/png;base64,AA"');
    expect(clean).not.toMatch(/script|onerror|onclick/);
  });

  it.each([
    ['a text file named .docx', () => new TextEncoder().encode('just text'), "This file couldn't be read. It may be corrupted or password-protected."],
    ['a read failure', () => {
      throw 'File not found';
    }, 'Failed to load document: File not found'],
  ])('%s', async (_name, answer, text) => {
    fakeHost.handle('read_file_binary', answer);
    render(DocxViewer, { filePath: 'x.docx' });
    expect(await screen.findByText(text)).toBeTruthy();
    await flushPromises();
  });
});

describe('a viewer whose path the program gives to another file', () => {
  const docxOf = async (text: string) =>
    new Uint8Array(await Packer.toArrayBuffer(new Document({ sections: [{ children: [new Paragraph(text)] }] })));
  const shownText = () => document.querySelector('.docx-content')?.textContent ?? '';
  const pictureAddress = () => screen.getByRole('img').getAttribute('src');

  it.each([
    {
      name: 'a DOCX tab, another file renamed onto its name: read again',
      shown: 'a.docx',
      rename: () => renameTreeItem('b.docx', false, 'a.docx'),
      files: { 'a.docx': 'Removed text', 'b.docx': 'Moved text' },
    },
    {
      name: 'a DOCX tab, a folder renamed onto its folder: read again',
      shown: 'docs/a.docx',
      rename: () => renameTreeItem('new', true, 'docs'),
      files: { 'docs/a.docx': 'Removed text', 'new/a.docx': 'Moved text' },
    },
    {
      name: 'a picture tab, another file renamed onto its name: a new address',
      shown: 'p.png',
      rename: () => renameTreeItem('q.png', false, 'p.png'),
      files: { 'p.png': '', 'q.png': '' },
    },
  ])('$name', async ({ shown, rename, files }) => {
    const disk = new Map<string, Uint8Array>();
    for (const [path, text] of Object.entries(files)) disk.set(path, await docxOf(text));
    fakeHost.handle('read_file_binary', ({ path }: Record<string, unknown>) => {
      const bytes = disk.get(path as string);
      if (!bytes) throw 'Failed to read file: No such file or directory (os error 2)';
      return bytes;
    });
    fakeHost.handle('rename_item', ({ oldPath, newPath }: Record<string, unknown>) => {
      for (const [path, bytes] of [...disk]) {
        if (path !== oldPath && !path.startsWith(`${oldPath as string}/`)) continue;
        disk.delete(path);
        disk.set((newPath as string) + path.slice((oldPath as string).length), bytes);
      }
      return null;
    });
    fakeHost.handle('list_files', []);
    fakeHost.handle('list_files_tree', []);
    linkAutoUpdate.set('off');
    render(EditorArea);
    tabStore.openFile(shown);
    const picture = shown.endsWith('.png');
    if (picture) await vi.waitFor(() => expect(pictureAddress()).toBe(`tuvek-file://localhost/${shown}`));
    else await vi.waitFor(() => expect(shownText()).toContain('Removed text'));

    // Removed by another program, behind its tab; then the program puts another file there.
    disk.delete(shown);
    await rename();

    if (picture) {
      await vi.waitFor(() => expect(pictureAddress()).toMatch(new RegExp(`^tuvek-file://localhost/${shown}\\?placed=\\d+$`)));
    } else {
      await vi.waitFor(() => expect(shownText()).toContain('Moved text'));
      expect(fakeHost.argsOf('read_file_binary')).toEqual([{ path: shown }, { path: shown }]);
    }
  });
});
