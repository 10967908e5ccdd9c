/**
 * What the link extensions know of the project, set by the pane through
 * five effects so that new graph data reach a running editor without
 * rebuilding it. The extensions only show these data; the link graph decides
 * what resolves.
 */
import { StateEffect, StateField, type StateEffectType, type Transaction } from '@codemirror/state';

export interface FileListItem {
  path: string;
  /** The file name; without ".md"/".markdown" for Markdown files. */
  baseName: string;
  /** Another file has the same `baseName`, ignoring case. */
  isAmbiguous: boolean;
}

export interface HeadingItem {
  text: string;
  level: number;
}

export interface FileList {
  files: FileListItem[];
  /** Project-relative path → its headings (looked up as completion asks: a project has thousands). */
  headings: { get(path: string): readonly HeadingItem[] | undefined };
  currentFilePath: string;
}

export interface LinkData {
  /** Wiki-link target → resolved project-relative path, or null when known broken. */
  resolutions: Map<string, string | null>;
  fileList: FileList;
  /** Absolute path of the current file's folder; empty when unknown. */
  fileDir: string;
  brokenImages: Set<string>;
  brokenMarkdownLinks: Set<string>;
}

export const setResolutions = StateEffect.define<Map<string, string | null>>();
export const setFileList = StateEffect.define<FileList>();
export const setFileDir = StateEffect.define<string>();
export const setBrokenImages = StateEffect.define<Set<string>>();
export const setBrokenMarkdownLinks = StateEffect.define<Set<string>>();

export const emptyLinkData = (): LinkData => ({
  resolutions: new Map(),
  fileList: { files: [], headings: new Map(), currentFilePath: '' },
  fileDir: '',
  brokenImages: new Set(),
  brokenMarkdownLinks: new Set(),
});

export const linkData = StateField.define<LinkData>({
  create: emptyLinkData,
  update(value, transaction) {
    let next = value;
    for (const effect of transaction.effects) {
      if (effect.is(setResolutions)) next = { ...next, resolutions: effect.value };
      else if (effect.is(setFileList)) next = { ...next, fileList: effect.value };
      else if (effect.is(setFileDir)) next = { ...next, fileDir: effect.value };
      else if (effect.is(setBrokenImages)) next = { ...next, brokenImages: effect.value };
      else if (effect.is(setBrokenMarkdownLinks)) next = { ...next, brokenMarkdownLinks: effect.value };
    }
    return next;
  },
});

/** Whether any of the transactions carries one of the given effects. */
export const carries = (transactions: readonly Transaction[], ...types: StateEffectType<unknown>[]) =>
  transactions.some((transaction) => transaction.effects.some((effect) => types.some((type) => effect.is(type))));
