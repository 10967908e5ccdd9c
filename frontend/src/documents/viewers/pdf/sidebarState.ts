/** The PDF sidebar's settings kept in the web view's storage, shared by every PDF. */
export const SIDEBAR_KEYS = {
  open: 'tuvek-pdf-sidebar-open',
  width: 'tuvek-pdf-sidebar-width',
  tab: 'tuvek-pdf-sidebar-tab',
} as const;

export const SIDEBAR_MIN = 120;
export const SIDEBAR_MAX = 400;
const SIDEBAR_DEFAULT = 200;

export const clampSidebarWidth = (width: number) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));

export function storedSidebarWidth(): number {
  const stored = Number(localStorage.getItem(SIDEBAR_KEYS.width));
  return Number.isFinite(stored) && stored > 0 ? clampSidebarWidth(stored) : SIDEBAR_DEFAULT;
}

export type SidebarTab = 'thumbnails' | 'outline';
export const storedSidebarTab = (): SidebarTab => (localStorage.getItem(SIDEBAR_KEYS.tab) === 'outline' ? 'outline' : 'thumbnails');

export interface OutlineRow {
  title: string;
  bold: boolean;
  italic: boolean;
  page: number | null;
  children: OutlineRow[];
}

interface RawOutlineItem {
  title: string;
  bold?: boolean;
  italic?: boolean;
  dest: string | unknown[] | null;
  items: RawOutlineItem[];
}

interface OutlineSource {
  getOutline(): Promise<RawOutlineItem[] | null>;
  getDestination(name: string): Promise<unknown[] | null>;
  getPageIndex(ref: { num: number; gen: number }): Promise<number>;
}

/** The document's bookmarks with their page numbers (null where a destination does not resolve). */
export async function readOutline(document: OutlineSource): Promise<OutlineRow[]> {
  const convert = async (items: RawOutlineItem[]): Promise<OutlineRow[]> =>
    Promise.all(
      items.map(async (item) => {
        let page: number | null = null;
        try {
          const destination = typeof item.dest === 'string' ? await document.getDestination(item.dest) : item.dest;
          const target = destination?.[0];
          if (typeof target === 'number') page = target + 1;
          else if (target && typeof target === 'object') page = (await document.getPageIndex(target as { num: number; gen: number })) + 1;
        } catch {
          page = null;
        }
        return { title: item.title || 'Untitled', bold: !!item.bold, italic: !!item.italic, page, children: await convert(item.items ?? []) };
      }),
    );
  return convert((await document.getOutline()) ?? []);
}

/** The row to highlight: the largest page number not above the current page. */
export function activeOutlinePage(rows: readonly OutlineRow[], current: number): number | null {
  let best: number | null = null;
  const visit = (list: readonly OutlineRow[]) => {
    for (const row of list) {
      if (row.page !== null && row.page <= current && (best === null || row.page > best)) best = row.page;
      visit(row.children);
    }
  };
  visit(rows);
  return best;
}
