import { describe, expect, it, vi } from 'vitest';
import { EditorState, type Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { CompletionContext, type Completion } from '@codemirror/autocomplete';
import { forceParsing } from '@codemirror/language';
import { fakeHost, flushPromises } from '../../app/testing/fakeHost';
import { activeTabId, tabStore } from '../../app/tabs/tabStore';
import { get } from 'svelte/store';
import type { GraphIndex } from '../seams';
import {
  addressKind,
  imageSource,
  normaliseLabel,
  percentDecode,
  pictureUrl,
  relativePath,
  resolveFrom,
  slug,
  wikiTargetFor,
} from './addresses';
import { targetForms } from '../../links/targetForms';
import { graphFeed } from './graphFeed';
import { linkAt, linkClickExtension } from './linkClick';
import { inlineImageExtension } from './inlineImages';
import { linkData, setBrokenImages, setBrokenMarkdownLinks, setFileDir } from './linkData';
import { brokenLinkExtension } from './brokenLinks';
import { markdownGrammar } from './styledMarkdown';
import { wikiLinkCompletion, wikiLinkSource } from './wikiLinkCompletion';
import { wikiLinkExtension } from './wikiLinks';
import { navigateInternal, navigateWiki } from './navigation';
import { graphIndexStore } from '../../links/graphIndexStore';

function editor(doc: string, ...extensions: Extension[]): EditorView {
  const view = new EditorView({ parent: document.body, state: EditorState.create({ doc, extensions: [markdownGrammar(), linkData, ...extensions] }) });
  // The whole tree before the first look, with the view updated from it: on a
  // loaded machine the first parse may not finish within its time slice.
  forceParsing(view, view.state.doc.length, 5000);
  return view;
}

const graph = (files: Record<string, { headings?: { text: string; level: number }[]; links?: string[] }>, broken: GraphIndex['broken_links'] = []): GraphIndex => ({
  updated_at: '2026-01-01T00:00:00Z',
  files: Object.fromEntries(
    Object.entries(files).map(([path, entry]) => [
      path,
      {
        file_type: path.endsWith('.md') ? 'markdown' : 'other',
        outgoing_links: (entry.links ?? []).map((target) => ({ target, link_type: 'wiki_link' as const })),
        headings: entry.headings ?? [],
      },
    ]),
  ),
  broken_links: broken,
});

const marks = (view: EditorView, className: string) => [...view.dom.querySelectorAll(`.${className}`)].map((node) => node.textContent);

describe('graph feed', () => {
  it('broken pictures: those of the project, not those outside it, which the graph cannot know', () => {
    const view = editor('');
    const broken = ['img/gone.png', '../../shared/p.png', '/home/u/Pictures/p.png', 'https://x.example/p.png'].map((target) => ({
      source: 'notes/doc.md',
      target,
      link_type: 'image_ref' as const,
    }));
    view.dispatch({ effects: graphFeed(graph({ 'notes/doc.md': {} }, broken), '/p', 'notes/doc.md', '') });
    expect([...view.state.field(linkData).brokenImages]).toEqual(['img/gone.png', 'https://x.example/p.png']);
    view.destroy();
  });
});

describe('wiki links', () => {
  const options = { readonly: false, onNavigate: () => {} };

  it('resolved, then broken once the graph says so, without opening the file again', () => {
    const view = editor('See [[Note]].', wikiLinkExtension(options));
    expect(marks(view, 'cm-wikilink-broken')).toEqual([]);
    view.dispatch({ effects: graphFeed(graph({ 'doc.md': { links: ['Note'] }, 'Note.md': {} }), '/p', 'doc.md', view.state.doc.toString()) });
    expect(marks(view, 'cm-wikilink')).toEqual(['Note']);
    expect(marks(view, 'cm-wikilink-bracket')).toEqual(['[[', ']]']);
    view.dispatch({
      effects: graphFeed(graph({ 'doc.md': { links: ['Note'] } }, [{ source: 'doc.md', target: 'Note', link_type: 'wiki_link' }]), '/p', 'doc.md', ''),
    });
    expect(marks(view, 'cm-wikilink-broken')).toEqual(['Note']);
    expect(marks(view, 'cm-wikilink')).toEqual([]);
    view.destroy();
  });

  it.each([
    ['an anchor of no heading of the document', 'Text [[#Intro]]', ['Intro'].map((t) => `#${t}`), []],
    ['an anchor of a heading in another case', '# INTRO\n\n[[#Intro]]', [], ['#Intro']],
    ['a heading only inside a fence does not count', '```\n# Intro\n```\n\n[[#Intro]]', ['#Intro'], []],
    ['a link closed by one bracket is incomplete', 'A [[x] b', [], []],
    ['inside code it is plain text', '`[[x]]` and\n\n    [[y]]', [], []],
  ])('%s', (_name, doc, broken, resolved) => {
    const view = editor(doc, wikiLinkExtension(options));
    expect(marks(view, 'cm-wikilink-broken')).toEqual(broken);
    expect(marks(view, 'cm-wikilink')).toEqual(resolved);
    if (doc.includes('[[x] ')) expect(marks(view, 'cm-wikilink-incomplete')).toEqual(['[[x]']);
    view.destroy();
  });
});

describe('completion', () => {
  const complete = (doc: string, index: GraphIndex, current = 'doc.md'): { from: number; options: readonly Completion[] } | null => {
    const view = editor(doc);
    view.dispatch({ effects: graphFeed(index, '/p', current, doc), selection: { anchor: doc.length } });
    const result = wikiLinkSource(new CompletionContext(view.state, doc.length, false));
    view.destroy();
    return result && { from: result.from, options: result.options };
  };

  it('after "[[no": every file whose name or path holds "no", in the file list order (same folder first, then by name)', () => {
    const index = graph({ 'doc.md': {}, 'Note.md': {}, 'archive/Nova.md': {}, 'notes/plan.md': {}, 'other.md': {} });
    const result = complete('See [[no', index);
    expect(result?.from).toBe(6);
    expect(result?.options.map((option) => [option.label, option.detail, option.apply])).toEqual([
      ['Note', 'Note.md', 'Note]]'],
      ['Nova', 'archive/Nova.md', 'Nova]]'],
      ['plan', 'notes/plan.md', 'plan]]'],
    ]);
    // A file in a folder: the files beside it come before the rest.
    expect(complete('[[no', index, 'notes/doc.md')?.options.map((option) => option.label)).toEqual(['plan', 'Note', 'Nova']);
  });

  it('after "[[Note#": the headings of Note.md; after "[[#": those of the text itself', () => {
    const index = graph({ 'doc.md': {}, 'Note.md': { headings: [{ text: 'Getting Started', level: 2 }, { text: 'Setup', level: 3 }] } });
    expect(complete('[[Note#set', index)?.options.map((option) => [option.label, option.detail, option.apply])).toEqual([['Setup', 'H3', 'Setup]]']]);
    expect(complete('[[Note#', index)?.options.map((option) => option.label)).toEqual(['Getting Started', 'Setup']);
    expect(complete('# Mine\n\n[[#', index)?.options.map((option) => option.label)).toEqual(['Mine']);
  });

  it('two Note.md: their paths without the ending and no detail; nothing after "]]", a line break or in code', () => {
    const index = graph({ 'a/Note.md': {}, 'b/Note.md': {} });
    expect(complete('[[Note', index)?.options.map((option) => [option.label, option.detail])).toEqual([
      ['a/Note', undefined],
      ['b/Note', undefined],
    ]);
    expect(complete('[[Note]] x', index)).toBeNull();
    expect(complete('[[No\nte', index)).toBeNull();
    expect(complete('```\n[[Note', index)).toBeNull();
    expect(complete('    [[Note', index)).toBeNull();
  });

  it('is an extension with the framework filtering off', () => {
    expect(wikiLinkCompletion()).toBeTruthy();
  });
});

describe('addresses', () => {
  it.each([
    ['http://x.org', 'external'],
    ['mailto:a@b.c', 'external'],
    ['tel:123', 'external'],
    ['ftp://x', null],
    ['notes/other.md', 'internal'],
    ['#intro', 'internal'],
  ])('%s is %s', (address, kind) => {
    expect(addressKind(address)).toBe(kind);
  });

  it('labels, decoding, joining, slugs and the texts of Insert Link and Insert Image', () => {
    expect(normaliseLabel('[  Some   Label ]')).toBe('some label');
    expect(percentDecode('%zz.png')).toBe('%zz.png');
    expect(percentDecode('a%20b.png')).toBe('a b.png');
    expect(resolveFrom('/p/a/b', '../img/p.png')).toBe('/p/a/img/p.png');
    expect(imageSource('../img/p.png', '/p/a/b')).toEqual({ paths: ['/p/a/img/p.png'] });
    expect(imageSource('%zz.png', '/p')).toEqual({ paths: ['/p/%zz.png'] });
    expect(imageSource('my%20p.png', '/p')).toEqual({ paths: ['/p/my p.png', '/p/my%20p.png'] });
    expect(imageSource('HTTPS://x/p.png', '/p')).toEqual({ url: 'HTTPS://x/p.png' });
    expect(imageSource('p.png', '')).toEqual({ url: 'p.png' });
    // Pictures of the project through its own scheme, any other through the asset scheme.
    expect(pictureUrl('/p', '/p/a/img/p #1.png')).toBe('tuvek-file://localhost/a/img/p%20%231.png');
    expect(pictureUrl('/p', '/shared/p.png')).toBe('asset://localhost/%2Fshared%2Fp.png');
    expect(pictureUrl('/p', resolveFrom('/p', '../pics/p.png'))).toBe('asset://localhost/%2Fpics%2Fp.png');
    expect(slug('  Getting Started: A (quick) Tour!  ')).toBe('getting-started-a-quick-tour');
    expect(relativePath('/p/a/b', '/p/a/b/sub/p.png')).toBe('./sub/p.png');
    expect(relativePath('/p/a/b', '/p/a/p.png')).toBe('../p.png');
    expect(wikiTargetFor('x/notes.md', ['x/notes.md', 'y/Notes.md'])).toBe('x/notes');
    expect(wikiTargetFor('x/notes.md', ['x/notes.md', 'y/notes.txt'])).toBe('notes');
    expect(wikiTargetFor('img/p.png', [])).toBe('img/p.png');
  });

  // The rule the link graph reads targets by: decoded first, then as written.
  it.each([
    ['ssh%20setup.md', ['ssh setup.md', 'ssh%20setup.md'], false],
    ['plain.md', ['plain.md'], false],
    ['100%.md', ['100%.md'], false],
    ['a%20b%zz.md', ['a%20b%zz.md'], false],
    ['bad%FF.md', ['bad%FF.md'], false],
    ['a%2Fb.md', ['a/b.md', 'a%2Fb.md'], false],
    ['../caf%C3%A9.md', ['../café.md', '../caf%C3%A9.md'], false],
    ['%2E%2E%2Fx.md', [], true],
    ['..%2Fx.md', [], true],
    ['%00.md', [], true],
  ])('the target %s names %j (refused: %s)', (target, forms, refused) => {
    expect(targetForms(target)).toEqual({ forms, refused });
  });

  it('reference links take their definition (labels normalised; the first definition wins)', () => {
    const view = editor('[A link][Ref] and [Ref]\n\n[ref]: http://one.example\n[REF]: http://two.example\n');
    expect(linkAt(view.state, 3)).toEqual({ address: 'http://one.example', kind: 'external' });
    expect(linkAt(view.state, 20)).toEqual({ address: 'http://one.example', kind: 'external' });
    view.destroy();
  });
});

describe('clicks', () => {
  function clickAt(view: EditorView, pos: number, ctrlKey: boolean): boolean {
    vi.spyOn(view, 'posAtCoords').mockReturnValue(pos);
    const event = new MouseEvent('mousedown', { button: 0, ctrlKey, bubbles: true, cancelable: true });
    view.contentDOM.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it('a plain click only moves the cursor; Ctrl+click opens the address', () => {
    const onOpenUrl = vi.fn();
    const onNavigateInternal = vi.fn();
    const view = editor('A [site](https://x.org) and [doc](other.md#getting-started).', linkClickExtension({ readonly: false, onOpenUrl, onNavigateInternal }));
    clickAt(view, 5, false);
    expect(onOpenUrl).not.toHaveBeenCalled();
    expect(clickAt(view, 5, true)).toBe(true);
    expect(onOpenUrl).toHaveBeenCalledWith('https://x.org');
    clickAt(view, 30, true);
    expect(onNavigateInternal).toHaveBeenCalledWith('other.md#getting-started');
    view.destroy();
  });

  it('Ctrl+click on a destination in angle brackets opens the file it names, spaces and all', () => {
    const onNavigateInternal = vi.fn();
    const doc = '[x](<sort invocation.md>) [y][r] <https://x.org>\n\n[r]: <my notes/a b.md>\n';
    const onOpenUrl = vi.fn();
    const view = editor(doc, linkClickExtension({ readonly: false, onOpenUrl, onNavigateInternal }));
    clickAt(view, 1, true);
    clickAt(view, 27, true);
    clickAt(view, 38, true);
    expect(onNavigateInternal.mock.calls).toEqual([['sort invocation.md'], ['my notes/a b.md']]);
    expect(onOpenUrl).toHaveBeenCalledWith('https://x.org');
    view.destroy();
  });

  it('Ctrl+click on a wiki link resolves it and opens the file pinned; an unresolved one does nothing', async () => {
    tabStore.openFile('doc.md');
    const context = { tab: () => tabStore.getTab('file:doc.md') as never, view: () => undefined };
    const view = editor('[[Note]] and [[Gone]]', wikiLinkExtension({ readonly: false, onNavigate: (target, anchor) => void navigateWiki(context, target, anchor) }));
    fakeHost.handle('resolve_wiki_link_command', ({ target }: Record<string, unknown>) => (target === 'Note' ? 'notes/Note.md' : null));
    clickAt(view, 15, true);
    await flushPromises();
    expect(get(activeTabId)).toBe('file:doc.md');
    clickAt(view, 4, true);
    await flushPromises();
    // Resolved from the file shown, as the graph resolves its links.
    expect(fakeHost.argsOf('resolve_wiki_link_command')).toEqual([
      { target: 'Gone', sourcePath: 'doc.md' },
      { target: 'Note', sourcePath: 'doc.md' },
    ]);
    expect(get(activeTabId)).toBe('file:notes/Note.md');
    expect(tabStore.getTab('file:notes/Note.md')?.pinState).toBe('pinned');
    view.destroy();
  });
  it.each([
    ['a decoded name the graph holds', 'ssh%20setup.md#part', 'file:notes/ssh setup.md'],
    ['a name as written that the graph holds', 'literal%20name.md', 'file:notes/literal%20name.md'],
    ['a name the graph does not hold yet: decoded', 'new%20note.md', 'file:notes/new note.md'],
    ['escapes that spell a climb: nothing', '%2E%2E%2Fsecret.md', 'file:notes/doc.md'],
  ])('Ctrl+click on a Markdown link with escapes, %s', async (_name, address, opened) => {
    const files = Object.fromEntries(['notes/doc.md', 'notes/ssh setup.md', 'notes/literal%20name.md'].map((path) => [path, {}]));
    fakeHost.handle('get_graph_index', { version: 1, updated_at: 't', files, backlinks: {}, tags_index: {}, broken_links: [] });
    await graphIndexStore.loadIndex();
    tabStore.openFile('notes/doc.md');
    const context = { tab: () => tabStore.getTab('file:notes/doc.md') as never, view: () => undefined };
    navigateInternal(context, address);
    expect(get(activeTabId)).toBe(opened);
  });
});

describe('inline pictures', () => {
  it.each([
    ['in angle brackets, with a space', '![fig](<my fig.png>)', ['asset:/p/my fig.png'], ['fig']],
    ['in angle brackets, with a title and a parenthesis', '![f](<pics/a (1).png> "A")', ['asset:/p/pics/a (1).png'], ['f']],
    ['with brackets in its text and a title in single quotes', "![a [b] c](b.png 'B')", ['asset:/p/b.png'], ['a [b] c']],
    ['a bare space is no picture', '![fig](my fig.png)', [], []],
    ['an angle bracket left open is no picture', '![fig](<my fig.png)', [], []],
  ])('a picture %s', (_name, doc, sources, alts) => {
    const view = editor(`${doc}\n`, inlineImageExtension((path) => `asset:${path}`));
    view.dispatch({ effects: setFileDir.of('/p') });
    const images = [...view.dom.querySelectorAll<HTMLImageElement>('img.cm-image-img')];
    expect(images.map((image) => image.getAttribute('src'))).toEqual(sources);
    expect(images.map((image) => image.alt)).toEqual(alts);
    view.destroy();
  });

  it('the broken marks of pictures and links read destinations in angle brackets as the graph names them', () => {
    const doc = '![a](<gone fig.png>) ![b](<here.png>)\n\n[x](<sub dir/t t.md>) [y](<sub dir/ok.md>) [z](t%20t.md#top)\n';
    const view = editor(doc, inlineImageExtension((path) => `asset:${path}`), brokenLinkExtension());
    view.dispatch({
      effects: [
        setFileDir.of('/p'),
        setBrokenImages.of(new Set(['gone fig.png'])),
        setBrokenMarkdownLinks.of(new Set(['sub dir/t t.md', 't%20t.md'])),
      ],
    });
    expect(marks(view, 'cm-wikilink-broken')).toEqual(['![a](<gone fig.png>)', '[x](<sub dir/t t.md>)', '[z](t%20t.md#top)']);
    expect([...view.dom.querySelectorAll('img.cm-image-img')].map((image) => image.getAttribute('src'))).toEqual(['asset:/p/here.png']);
    view.destroy();
  });

  it('a picture whose decoded name does not load comes from its name as written; escapes that spell a climb show none', () => {
    const view = editor('![a](my%20pic.png)\n\n![b](%2E%2E%2Fsecret.png)\n', inlineImageExtension((path) => `asset:${path}`));
    view.dispatch({ effects: setFileDir.of('/p') });
    const images = [...view.dom.querySelectorAll<HTMLImageElement>('img.cm-image-img')];
    expect(images.map((image) => image.getAttribute('src'))).toEqual(['asset:/p/my pic.png']);
    images[0]!.dispatchEvent(new Event('error'));
    expect(images[0]!.getAttribute('src')).toBe('asset:/p/my%20pic.png');
    images[0]!.dispatchEvent(new Event('error'));
    expect(view.dom.querySelector<HTMLElement>('.cm-image-container')?.style.display).toBe('none');
    view.destroy();
  });
});
