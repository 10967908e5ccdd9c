/**
 * Where a short piece of text (such as "![") occurs in a document, kept up to
 * date through edits by scanning again only the lines an edit touched, so
 * that extensions can ask "is there any, and where" of a long note on every
 * keystroke.
 */
import type { ChangeDesc, Text } from '@codemirror/state';

/** Appends to `into`, in order, where `needle` starts between `from` and `to`. */
export function scanMarks(doc: Text, from: number, to: number, needle: string, into: number[]): void {
  const text = doc.sliceString(from, to);
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) into.push(from + at);
}

/** The marks of the document after `changes`, given those before; `needle` must not span lines. */
export function mapMarks(marks: readonly number[], changes: ChangeDesc, doc: Text, needle: string): number[] {
  // Lines the edit touched are scanned again; marks elsewhere move with the text.
  const touched: { from: number; to: number }[] = [];
  changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    const from = doc.lineAt(fromB).from;
    const to = doc.lineAt(toB).to;
    const last = touched[touched.length - 1];
    if (last && from <= last.to) last.to = Math.max(last.to, to);
    else touched.push({ from, to });
  });
  const kept: number[] = [];
  let range = 0;
  const moved = marks.map((mark) => changes.mapPos(mark, 1)).filter((mark) => mark + needle.length <= doc.length);
  for (const region of touched) {
    while (range < moved.length && moved[range]! < region.from) kept.push(moved[range++]!);
    while (range < moved.length && moved[range]! <= region.to) range++;
    scanMarks(doc, region.from, region.to, needle, kept);
  }
  while (range < moved.length) kept.push(moved[range++]!);
  return kept.filter((mark) => doc.sliceString(mark, mark + needle.length) === needle);
}
