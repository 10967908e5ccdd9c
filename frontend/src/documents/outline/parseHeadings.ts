/**
 * The Markdown headings of a text as a tree: the outline, the wiki-link
 * extensions (a document's own headings) and the diff viewer read it.
 * Only "#" headings count; lines inside fenced code never do.
 */

export interface HeadingNode {
  /** "h-" + position + "-" + level: it changes when text is typed above the heading. */
  id: string;
  text: string;
  level: number;
  /** 0-based line. */
  line: number;
  /** Offset of the line's first character. */
  position: number;
  children: HeadingNode[];
}

const FENCE = /^(\s{0,3})(```+|~~~+)/;
const HEADING = /^(#{1,6})\s+(.+?)(?:\s+#+)?$/;

/** Every heading in document order, without the tree. */
export function scanHeadings(text: string): HeadingNode[] {
  const found: HeadingNode[] = [];
  let fence: string | null = null;
  let position = 0;
  let line = 0;
  while (position <= text.length) {
    const end = text.indexOf('\n', position);
    const lineEnd = end < 0 ? text.length : end;
    const content = text.slice(position, lineEnd);
    // Most lines start with neither mark: skip the patterns for them.
    const first = content.trimStart()[0];
    if (first === '`' || first === '~') {
      const opened = FENCE.exec(content);
      if (opened) {
        const char = opened[2]![0]!;
        if (fence === null) fence = char;
        else if (fence === char) fence = null;
      }
    } else if (fence === null && content.startsWith('#')) {
      const heading = HEADING.exec(content);
      if (heading) {
        const level = heading[1]!.length;
        found.push({ id: `h-${position}-${level}`, text: heading[2]!.trim(), level, line, position, children: [] });
      }
    }
    if (end < 0) break;
    position = end + 1;
    line += 1;
  }
  return found;
}

export function parseHeadings(text: string): HeadingNode[] {
  const roots: HeadingNode[] = [];
  const stack: HeadingNode[] = [];
  for (const heading of scanHeadings(text)) {
    while (stack.length > 0 && stack[stack.length - 1]!.level >= heading.level) stack.pop();
    const parent = stack[stack.length - 1];
    (parent ? parent.children : roots).push(heading);
    stack.push(heading);
  }
  return roots;
}

/** All nodes in document order: depth first, a parent before its children. */
export function flattenHeadings(tree: readonly HeadingNode[]): HeadingNode[] {
  const all: HeadingNode[] = [];
  const visit = (nodes: readonly HeadingNode[]) => {
    for (const node of nodes) {
      all.push(node);
      visit(node.children);
    }
  };
  visit(tree);
  return all;
}
