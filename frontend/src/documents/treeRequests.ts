/**
 * What the editor asks of the file tree, which lies above it: to show a
 * document's row, and to rename a document from its header the way the tree
 * renames (its tab, its history and, after the user's answer, the links to
 * it follow). The workspace answers both.
 */
import { handOff } from '../app/handOff';

/** Selects the path in the file tree, opens its folders and scrolls it into view. */
export const revealInTree = handOff<[path: string], void>();

/** Renames a file; links to it that wait for the user's confirmation open the "Update Links" dialog. */
export const renameInTree = handOff<[oldPath: string, newPath: string], Promise<void>>();
