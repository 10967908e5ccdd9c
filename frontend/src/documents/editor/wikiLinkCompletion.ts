/**
 * Completion after "[[": the project's files, and after "#" the headings of
 * the file named before it. The list comes in the order given (files near
 * the current one first); the completion framework neither filters nor
 * re-sorts it.
 */
import { acceptCompletion, autocompletion, type Completion, type CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { Prec, type Extension } from '@codemirror/state';
import { keymap } from '@codemirror/view';
import { withoutMarkdownEnding } from './addresses';
import { linkData, type FileList } from './linkData';
import { inCode } from './syntax';

const LOOK_BACK = 200;

function headingOptions(list: FileList, filePart: string, filter: string): Completion[] {
  const lower = filePart.toLowerCase();
  const path =
    filePart === ''
      ? list.currentFilePath
      : list.files.find((file) => file.baseName.toLowerCase() === lower || withoutMarkdownEnding(file.path).toLowerCase() === lower)?.path;
  if (path === undefined) return [];
  return (list.headings.get(path) ?? [])
    .filter((heading) => heading.text.toLowerCase().includes(filter))
    .map((heading) => ({ label: heading.text, detail: `H${heading.level}`, type: 'text', apply: `${heading.text}]]` }));
}

function fileOptions(list: FileList, typed: string): Completion[] {
  const lower = typed.toLowerCase();
  return list.files
    .filter((file) => file.baseName.toLowerCase().includes(lower) || file.path.toLowerCase().includes(lower))
    .map((file) => {
      const label = file.isAmbiguous ? withoutMarkdownEnding(file.path) : file.baseName;
      return file.isAmbiguous
        ? { label, type: 'file', apply: `${label}]]` }
        : { label, detail: file.path, type: 'file', apply: `${label}]]` };
    });
}

export function wikiLinkSource(context: CompletionContext): CompletionResult | null {
  const { state, pos } = context;
  if (inCode(state, pos, -1)) return null;
  const start = Math.max(0, pos - LOOK_BACK);
  const before = state.sliceDoc(start, pos);
  const open = before.lastIndexOf('[[');
  if (open < 0) return null;
  const typed = before.slice(open + 2);
  if (typed.includes(']]') || typed.includes('\n')) return null;
  const list = state.field(linkData).fileList;
  const hash = typed.indexOf('#');
  const from = start + open + 2 + (hash < 0 ? 0 : hash + 1);
  const options =
    hash < 0 ? fileOptions(list, typed) : headingOptions(list, typed.slice(0, hash).trim(), typed.slice(hash + 1).toLowerCase());
  return options.length === 0 ? null : { from, to: pos, options, filter: false };
}

export function wikiLinkCompletion(): Extension {
  return [
    autocompletion({ override: [wikiLinkSource], activateOnTyping: true, icons: true }),
    Prec.highest(keymap.of([{ key: 'Tab', run: acceptCompletion }])),
  ];
}
