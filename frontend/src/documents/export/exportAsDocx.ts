/**
 * Markdown of a project file to a Word document beside it: the Markdown
 * lexer's tokens mapped one to one onto the DOCX writer's elements, packed in
 * memory and written in one command. Pictures of the project are embedded at
 * their own proportions; remote ones and those that cannot be read become a
 * grey placeholder.
 */
import {
  AlignmentType,
  BorderStyle,
  Document,
  ExternalHyperlink,
  HeadingLevel,
  ImageRun,
  Packer,
  Paragraph,
  Table,
  TableCell,
  TableRow,
  TextRun,
  WidthType,
  type IParagraphOptions,
  type ParagraphChild,
} from 'docx';
import { Lexer, type Token, type Tokens } from 'marked';
import { invoke } from '../../app/host';
import { toasts } from '../../app/toasts';
import { folderOf, imageSource, lastSegment, relativeToRoot } from '../editor/addresses';
import { decodeCharacterReferences } from './characterReferences';
import { fitInside, imageSize } from './imageSize';
import { askReplace, replaceQuestion } from './replaceQuestion';

const MONO = 'Courier New';
const MONO_SIZE = 20;
const PICTURE_BOX = { width: 400, height: 300 };
const QUOTE_INDENT = 720;
const HEADINGS = [
  HeadingLevel.HEADING_1,
  HeadingLevel.HEADING_2,
  HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4,
  HeadingLevel.HEADING_5,
  HeadingLevel.HEADING_6,
];

type Block = Paragraph | Table;
type RunFormat = { bold?: boolean; italics?: boolean; strike?: boolean };

/** Runs with their text and format kept apart until they are made, so that strong, em and del can add to them. */
type Inline = { kind: 'run'; text: string; format: RunFormat; mono?: boolean; lineBreak?: boolean } | { kind: 'link'; link: ExternalHyperlink };

function makeRuns(inlines: Inline[]): ParagraphChild[] {
  return inlines.map((inline) => {
    if (inline.kind === 'link') return inline.link;
    if (inline.lineBreak) return new TextRun({ text: '', break: 1 });
    return new TextRun({ text: inline.text, ...inline.format, ...(inline.mono ? { font: MONO, size: MONO_SIZE } : {}) });
  });
}

/** The concatenated text of tokens (those without a text add nothing); references resolved in text only, code is literal. */
function plainText(tokens: Token[] | undefined): string {
  return (tokens ?? [])
    .map((token) => {
      if (token.type === 'text') return decodeCharacterReferences(token.text);
      if ('tokens' in token && token.tokens && token.tokens.length > 0) return plainText(token.tokens);
      return 'text' in token && typeof token.text === 'string' ? token.text : '';
    })
    .join('');
}

function inlineTokens(tokens: Token[] | undefined, format: RunFormat = {}): Inline[] {
  const out: Inline[] = [];
  for (const token of tokens ?? []) {
    switch (token.type) {
      case 'text':
        // A text token of a tight list item or with entities carries inner tokens of its own.
        if ('tokens' in token && token.tokens && token.tokens.length > 0) out.push(...inlineTokens(token.tokens, format));
        else out.push({ kind: 'run', text: decodeCharacterReferences(token.text), format });
        break;
      case 'strong':
        out.push(...inlineTokens(token.tokens, { ...format, bold: true }));
        break;
      case 'em':
        out.push(...inlineTokens(token.tokens, { ...format, italics: true }));
        break;
      case 'del':
        out.push(...inlineTokens(token.tokens, { ...format, strike: true }));
        break;
      case 'codespan':
        out.push({ kind: 'run', text: token.text, format, mono: true });
        break;
      case 'link': {
        // An autolink's text is its address, literal as written.
        const text = token.autolink ? token.text : token.tokens && token.tokens.length > 0 ? plainText(token.tokens) : decodeCharacterReferences(token.text);
        // A hyperlink stays plain whatever formats surround it.
        out.push({ kind: 'link', link: new ExternalHyperlink({ link: token.href, children: [new TextRun({ text, style: 'Hyperlink' })] }) });
        break;
      }
      case 'br':
        out.push({ kind: 'run', text: '', format, lineBreak: true });
        break;
      case 'escape':
        out.push({ kind: 'run', text: token.text, format });
        break;
      default:
        if ('text' in token && typeof token.text === 'string') out.push({ kind: 'run', text: token.text, format });
    }
  }
  return out;
}

const runs = (tokens: Token[] | undefined) => makeRuns(inlineTokens(tokens));

/** A picture's alternative text as the note shows it. */
const altText = (image: Tokens.Image) => decodeCharacterReferences(image.text);

function placeholder(image: Tokens.Image): IParagraphOptions {
  return { children: [new TextRun({ text: `[Image: ${altText(image) || image.href}]`, italics: true, color: '666666' })] };
}

const WRITER_TYPES: Record<string, 'png' | 'jpg' | 'gif' | 'bmp'> = { png: 'png', jpg: 'jpg', jpeg: 'jpg', gif: 'gif', bmp: 'bmp' };
const REMOTE = /^(https?:|data:)/i;

/** WebP decoded by the web view and written again as PNG: Word shows no WebP. */
async function webpAsPng(bytes: Uint8Array): Promise<Uint8Array> {
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: 'image/webp' }));
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no canvas to convert the WebP picture');
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('the WebP picture could not be converted');
  return new Uint8Array(await blob.arrayBuffer());
}

interface ExportContext {
  filePath: string;
  rootPath: string;
}

/** The bytes of the first of `paths` that can be read (the decoded file name, then the name as written). */
async function firstReadable(paths: readonly string[]): Promise<{ path: string; bytes: Uint8Array }> {
  for (const [i, path] of paths.entries()) {
    try {
      return { path, bytes: new Uint8Array(await invoke('read_file_binary', { path })) };
    } catch (error) {
      if (i === paths.length - 1) throw error;
    }
  }
  throw new Error('the address names no file');
}

/**
 * The picture's own paragraph, or the placeholder. The path is read as the
 * editor reads an inline image's (percent escapes, ".", ".."); one that leaves
 * the project is not read.
 */
async function picture(image: Tokens.Image, context: ExportContext): Promise<IParagraphOptions> {
  const address = image.href;
  if (REMOTE.test(address)) return placeholder(image);
  try {
    const root = context.rootPath.replace(/\/+$/, '');
    const folder = folderOf(context.filePath);
    const source = imageSource(address, folder === '' ? root : `${root}/${folder}`);
    const paths = 'paths' in source ? source.paths.map((path) => relativeToRoot(root, path)) : [];
    if (paths.length === 0) throw new Error('the address names no file');
    if (paths.includes(null)) throw new Error('the picture lies outside the project');
    const { path, bytes: read } = await firstReadable(paths as string[]);
    let bytes: Uint8Array = read;
    const extension = (/\.([^./]+)$/.exec(path)?.[1] ?? '').toLowerCase();
    if (extension === 'webp') bytes = await webpAsPng(bytes);
    const size = imageSize(bytes);
    const placed = size && size.width > 0 && size.height > 0 ? fitInside(size, PICTURE_BOX) : PICTURE_BOX;
    const name = lastSegment(address);
    return {
      alignment: AlignmentType.CENTER,
      children: [
        new ImageRun({
          type: WRITER_TYPES[extension] ?? 'png',
          data: bytes,
          transformation: placed,
          altText: { title: altText(image) || 'Image', description: altText(image) || address, name: name || 'image' },
        }),
      ],
    };
  } catch (error) {
    console.warn(`DOCX export: failed to embed image "${address}"`, error);
    return placeholder(image);
  }
}

/** A paragraph's inline tokens with its pictures taken out into paragraphs of their own. */
async function paragraphWithPictures(tokens: Token[], context: ExportContext): Promise<IParagraphOptions[]> {
  const out: IParagraphOptions[] = [];
  let collected: Token[] = [];
  const flush = () => {
    if (collected.length > 0) out.push({ children: runs(collected) });
    collected = [];
  };
  for (const token of tokens) {
    if (token.type === 'image') {
      flush();
      out.push(await picture(token as Tokens.Image, context));
    } else {
      collected.push(token);
    }
  }
  flush();
  return out;
}

function listItems(list: Tokens.List): IParagraphOptions[] {
  const start = typeof list.start === 'number' ? list.start : 1;
  return list.items.map((item, position) => {
    const children: ParagraphChild[] = [new TextRun(list.ordered ? `${start + position}. ` : '• ')];
    if (item.task) children.push(new TextRun(item.checked ? '☑ ' : '☐ '));
    for (const token of item.tokens) {
      if ((token.type === 'text' || token.type === 'paragraph') && 'tokens' in token && token.tokens) children.push(...runs(token.tokens));
      else if ('text' in token && typeof token.text === 'string' && token.type !== 'list' && token.type !== 'checkbox') {
        children.push(new TextRun(token.text));
      }
    }
    return { children, indent: { left: 360 }, spacing: { before: 40, after: 40 } };
  });
}

function table(token: Tokens.Table): Table | null {
  if (token.header.length === 0 && token.rows.length === 0) return null;
  const row = (cells: Tokens.TableCell[], header: boolean) =>
    new TableRow({
      tableHeader: header,
      children: cells.map(
        (cell) =>
          new TableCell({
            width: { size: Math.floor(100 / cells.length), type: WidthType.PERCENTAGE },
            children: [new Paragraph({ children: runs(cell.tokens) })],
          }),
      ),
    });
  return new Table({
    width: { size: 100, type: WidthType.PERCENTAGE },
    rows: [row(token.header, true), ...token.rows.map((cells) => row(cells, false))],
  });
}

/**
 * Blocks in the order of the text. Inside a quote every paragraph gets the
 * quote's indent (once, however deep) and a grey left border; tables stay as
 * they are.
 */
async function convertBlocks(tokens: Token[], context: ExportContext, quoted = false): Promise<Block[]> {
  const out: Block[] = [];
  const paragraph = (options: IParagraphOptions) =>
    new Paragraph(
      quoted
        ? { ...options, indent: { left: QUOTE_INDENT }, border: { left: { style: BorderStyle.SINGLE, size: 6, color: '999999', space: 0 } } }
        : options,
    );
  for (const token of tokens) {
    switch (token.type) {
      case 'heading': {
        const depth = (token as Tokens.Heading).depth;
        out.push(paragraph({ heading: HEADINGS[depth - 1] ?? HeadingLevel.HEADING_1, children: runs(token.tokens) }));
        break;
      }
      case 'paragraph': {
        const inner = token.tokens ?? [];
        if (inner.some((child) => child.type === 'image')) {
          for (const options of await paragraphWithPictures(inner, context)) out.push(paragraph(options));
        } else {
          out.push(paragraph({ children: runs(inner) }));
        }
        break;
      }
      case 'list':
        for (const options of listItems(token as Tokens.List)) out.push(paragraph(options));
        break;
      case 'code':
        for (const line of (token as Tokens.Code).text.split('\n')) {
          out.push(paragraph({ children: [new TextRun({ text: line === '' ? ' ' : line, font: MONO, size: MONO_SIZE })], spacing: { before: 0, after: 0 } }));
        }
        break;
      case 'blockquote':
        out.push(...(await convertBlocks((token as Tokens.Blockquote).tokens, context, true)));
        break;
      case 'table': {
        const made = table(token as Tokens.Table);
        if (made) out.push(made);
        break;
      }
      case 'hr':
        out.push(
          paragraph({ children: [], border: { bottom: { style: BorderStyle.SINGLE, size: 1, color: 'CCCCCC', space: 1 } }, spacing: { before: 200, after: 200 } }),
        );
        break;
      case 'image':
        out.push(paragraph(await picture(token as Tokens.Image, context)));
        break;
      case 'space':
        out.push(paragraph({ children: [] }));
        break;
      default:
        if ('text' in token && typeof token.text === 'string' && token.text.trim() !== '') out.push(paragraph({ children: [new TextRun(token.text)] }));
    }
  }
  return out;
}

/**
 * The output's project-relative path: a Markdown ending becomes ".docx";
 * another name has its last extension replaced or gets ".docx" added.
 */
export function docxPathFor(filePath: string): string {
  if (/\.(md|markdown)$/i.test(filePath)) return filePath.replace(/\.(md|markdown)$/i, '.docx');
  const name = lastSegment(filePath);
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return `${filePath.slice(0, filePath.length - name.length)}${stem}.docx`;
}

export { replaceQuestion };

async function existsInProject(path: string): Promise<boolean> {
  const folder = folderOf(path);
  const entries = await invoke('list_files', { subpath: folder === '' ? null : folder });
  return entries.some((entry) => !entry.is_directory && entry.path === path);
}

/** The document's bytes (exported for tests). */
export async function buildDocx(markdown: string, filePath: string, rootPath: string): Promise<Uint8Array> {
  const tokens = new Lexer({ gfm: true }).lex(markdown);
  const children = await convertBlocks(tokens, { filePath, rootPath });
  const document = new Document({ sections: [{ children }] });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}

/**
 * Exports the Markdown of `filePath` (project-relative) next to it as DOCX.
 * True when written; false after a failure (already reported) or when the
 * user kept an existing document of that name.
 */
export async function exportAsDocx(markdown: string, filePath: string, rootPath: string): Promise<boolean> {
  try {
    const outputPath = docxPathFor(filePath);
    if (outputPath === filePath) throw new Error('The export would replace its own source');
    const bytes = await buildDocx(markdown, filePath, rootPath);
    const name = lastSegment(outputPath);
    if ((await existsInProject(outputPath)) && !(await askReplace(name))) return false;
    await invoke('write_file_binary', { path: `${rootPath.replace(/\/+$/, '')}/${outputPath}`, data: Array.from(bytes) });
    toasts.show({ title: 'Exported to DOCX', subtitle: name, type: 'success', duration: 4000 });
    return true;
  } catch (error) {
    console.error('DOCX export failed:', error);
    toasts.show({ title: 'Export failed', subtitle: String(error instanceof Error ? error.message : error), type: 'error', duration: 6000 });
    return false;
  }
}

/**
 * The file tree's "Export as DOCX": the text as it is on disk (unsaved edits
 * of an open tab are not part of it), then the export.
 */
export async function exportFileAsDocx(filePath: string, rootPath: string): Promise<boolean> {
  let markdown: string;
  try {
    markdown = await invoke('read_file', { path: filePath });
  } catch (error) {
    toasts.show({ title: 'Export failed', subtitle: String(error instanceof Error ? error.message : error), type: 'error', duration: 6000 });
    return false;
  }
  return exportAsDocx(markdown, filePath, rootPath);
}
