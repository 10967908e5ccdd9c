/**
 * Wiki links ("[[target#anchor|alias]]"): styled as resolved, broken or
 * incomplete, and opening their target on a click between the brackets.
 * What resolves comes from the link data the pane sets (`linkData`); before
 * any arrive nothing shows as broken except anchors into the document itself,
 * which are checked against its own headings.
 */
import { type EditorState, type Extension, type Range, type Text } from '@codemirror/state';
import { syntaxTree } from '@codemirror/language';
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from '@codemirror/view';
import { openOnClick } from './gesture';
import { carries, linkData, setFileList, setResolutions, type LinkData } from './linkData';
import { inCode, visibleLines } from './syntax';

export interface WikiLink {
  from: number;
  /** End of the whole link, brackets included. */
  to: number;
  target: string;
  anchor?: string;
  bracketOpenEnd: number;
  bracketCloseStart: number;
}

const COMPLETE = /\[\[([^[\]]+)\]\]/g;
const INCOMPLETE = /\[\[([^[\]]+)\](?!\])/g;

/** Target and anchor of a link's inner text: before the first "|", split at the first "#", trimmed. */
export function parseWikiInner(inner: string): { target: string; anchor?: string } {
  const bar = inner.indexOf('|');
  const link = bar < 0 ? inner : inner.slice(0, bar);
  const hash = link.indexOf('#');
  if (hash < 0) return { target: link.trim() };
  const anchor = link.slice(hash + 1).trim();
  return anchor ? { target: link.slice(0, hash).trim(), anchor } : { target: link.slice(0, hash).trim() };
}

/**
 * The complete and incomplete (closed by one bracket) wiki links of a piece
 * of text starting at `offset`, skipping those that start in code.
 */
export function findWikiLinks(
  text: string,
  offset: number,
  isCode: (pos: number) => boolean,
): { links: WikiLink[]; incomplete: { from: number; to: number }[] } {
  const links: WikiLink[] = [];
  const starts = new Set<number>();
  for (const match of text.matchAll(COMPLETE)) {
    const from = offset + match.index;
    starts.add(from);
    if (isCode(from)) continue;
    const to = from + match[0].length;
    links.push({ from, to, ...parseWikiInner(match[1]!), bracketOpenEnd: from + 2, bracketCloseStart: to - 2 });
  }
  const incomplete: { from: number; to: number }[] = [];
  for (const match of text.matchAll(INCOMPLETE)) {
    const from = offset + match.index;
    if (starts.has(from) || isCode(from)) continue;
    incomplete.push({ from, to: from + match[0].length });
  }
  return { links, incomplete };
}

const OWN_HEADING = /^#{1,6} +(.+?)(?:\s+#+)?\s*$/;
const OWN_FENCE = /^ {0,3}(`{3,}|~{3,})/;
const ownHeadingCache = new WeakMap<Text, Set<string>>();

/** The document's own heading texts, trimmed and lower-cased; fenced code holds none. */
export function documentHeadingTexts(doc: Text): Set<string> {
  const cached = ownHeadingCache.get(doc);
  if (cached) return cached;
  const texts = new Set<string>();
  let fence: string | null = null;
  for (const line of doc.iterLines()) {
    const first = line.trimStart()[0];
    if (first === '`' || first === '~') {
      const opened = OWN_FENCE.exec(line);
      if (opened) {
        const char = opened[1]![0]!;
        if (fence === null) fence = char;
        else if (fence === char) fence = null;
        continue;
      }
    }
    if (fence !== null || first !== '#') continue;
    const heading = OWN_HEADING.exec(line);
    if (heading) texts.add(heading[1]!.trim().toLowerCase());
  }
  ownHeadingCache.set(doc, texts);
  return texts;
}

/** Whether a link shows as broken with the data known now. */
export function isWikiLinkBroken(link: Pick<WikiLink, 'target' | 'anchor'>, data: LinkData, doc: Text): boolean {
  if (link.target === '' && link.anchor !== undefined) return !documentHeadingTexts(doc).has(link.anchor.toLowerCase());
  const { resolutions, fileList } = data;
  if (resolutions.size === 0 && fileList.files.length === 0) return false;
  if (resolutions.has(link.target)) return resolutions.get(link.target) === null;
  const lower = link.target.toLowerCase();
  return !fileList.files.some(
    (file) => file.path === link.target || file.path === `${link.target}.md` || file.baseName.toLowerCase() === lower,
  );
}

/** The wiki link whose inner text (brackets' inside edges included) holds `pos`. */
export function wikiLinkAt(state: EditorState, pos: number): WikiLink | null {
  const line = state.doc.lineAt(pos);
  const { links } = findWikiLinks(line.text, line.from, (at) => inCode(state, at));
  return links.find((link) => pos >= link.bracketOpenEnd && pos <= link.bracketCloseStart) ?? null;
}

const mark = (className: string) => Decoration.mark({ class: className });
const BRACKET = mark('cm-wikilink-bracket');
const BROKEN_BRACKET = mark('cm-wikilink-broken-bracket');
const BROKEN = mark('cm-wikilink-broken');
const INCOMPLETE_MARK = mark('cm-wikilink-incomplete');

function decorate(view: EditorView, readonly: boolean): DecorationSet {
  const { state } = view;
  const data = state.field(linkData);
  const resolved = mark(readonly ? 'cm-wikilink' : 'cm-wikilink cm-wikilink-mod');
  const marks: Range<Decoration>[] = [];
  for (const { from, to } of visibleLines(view)) {
    const found = findWikiLinks(state.sliceDoc(from, to), from, (at) => inCode(state, at));
    for (const link of found.links) {
      const broken = isWikiLinkBroken(link, data, state.doc);
      const bracket = broken ? BROKEN_BRACKET : BRACKET;
      marks.push(bracket.range(link.from, link.bracketOpenEnd));
      if (link.bracketCloseStart > link.bracketOpenEnd) {
        marks.push((broken ? BROKEN : resolved).range(link.bracketOpenEnd, link.bracketCloseStart));
      }
      marks.push(bracket.range(link.bracketCloseStart, link.to));
    }
    for (const part of found.incomplete) marks.push(INCOMPLETE_MARK.range(part.from, part.to));
  }
  return Decoration.set(marks, true);
}

export interface WikiLinkOptions {
  readonly: boolean;
  onNavigate: (target: string, anchor: string | undefined) => void;
}

export function wikiLinkExtension({ readonly, onNavigate }: WikiLinkOptions): Extension {
  const plugin = ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = decorate(view, readonly);
      }
      update(update: ViewUpdate) {
        if (
          update.docChanged ||
          update.viewportChanged ||
          syntaxTree(update.startState) !== syntaxTree(update.state) ||
          carries(update.transactions, setResolutions, setFileList)
        ) {
          this.decorations = decorate(update.view, readonly);
        }
      }
    },
    { decorations: (value) => value.decorations },
  );
  return [
    plugin,
    openOnClick(readonly, wikiLinkAt, (link) => onNavigate(link.target, link.anchor)),
    // "[x]" inside a wiki link parses as a Markdown link, whose highlight
    // span sits inside these marks: its colour must not win.
    EditorView.baseTheme({
      '.cm-wikilink *': { color: 'inherit' },
      '.cm-wikilink-broken *': { color: 'inherit' },
      '.cm-wikilink': {
        color: 'var(--tuvek-wikilink)',
        textDecoration: 'underline',
        textDecorationColor: 'var(--tuvek-wikilink-underline)',
        textUnderlineOffset: '2px',
      },
      '.cm-wikilink-broken': {
        color: 'var(--tuvek-wikilink-broken)',
        textDecoration: 'underline dashed',
        textDecorationColor: 'var(--tuvek-wikilink-broken-underline)',
        textUnderlineOffset: '2px',
      },
      '.cm-wikilink-bracket, .cm-wikilink-broken-bracket': {
        color: 'var(--tuvek-wikilink-bracket)',
        textDecoration: 'none',
      },
    }),
  ];
}
