/**
 * Insert Link and Insert Image: a file chosen in the system's open dialog,
 * starting in the current file's folder, becomes a wiki link or an image
 * reference at the cursor.
 */
import { EditorSelection } from '@codemirror/state';
import type { EditorView } from '@codemirror/view';
import { shell } from '../../app/host';
import { folderOf, lastSegment, relativePath, relativeToRoot, wikiTargetFor } from './addresses';

export interface InsertContext {
  view: EditorView;
  root: string;
  /** Project-relative path of the document. */
  filePath: string;
  /** Project-relative paths the link graph knows. */
  indexedPaths: readonly string[];
}

const startFolder = (root: string, filePath: string) => folderOf(`${root}/${filePath}`) || root;

async function pick(context: InsertContext, title: string, images: boolean): Promise<string | null> {
  const chosen = await shell.open({
    title,
    multiple: false,
    defaultPath: startFolder(context.root, context.filePath),
    ...(images ? { filters: [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'gif', 'webp'] }] } : {}),
  });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof path === 'string' && path !== '' ? path : null;
}

/** "[[target]]", or "[[target|selected text]]" over a selection. */
export async function insertLink(context: InsertContext): Promise<void> {
  const chosen = await pick(context, 'Insert Link', false);
  if (chosen === null) return;
  const path = relativeToRoot(context.root, chosen) ?? chosen;
  const target = wikiTargetFor(path, context.indexedPaths);
  const { view } = context;
  const { from, to } = view.state.selection.main;
  const selected = view.state.sliceDoc(from, to);
  const text = selected ? `[[${target}|${selected}]]` : `[[${target}]]`;
  view.dispatch({ changes: { from, to, insert: text }, selection: EditorSelection.cursor(from + text.length), userEvent: 'input' });
  view.focus();
}

/** "![name](path from the document's folder)" at the cursor; a selection stays. */
export async function insertImage(context: InsertContext): Promise<void> {
  const chosen = await pick(context, 'Insert Image', true);
  if (chosen === null) return;
  const text = `![${lastSegment(chosen)}](${relativePath(startFolder(context.root, context.filePath), chosen)})`;
  const { view } = context;
  const at = view.state.selection.main.head;
  view.dispatch({ changes: { from: at, insert: text }, selection: EditorSelection.cursor(at + text.length), userEvent: 'input' });
  view.focus();
}
