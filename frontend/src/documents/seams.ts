/**
 * What the editor and the viewers read of the parts built beside them: the
 * link graph (`links/graphIndexStore.ts`, and `links/graphChanges.ts` for
 * how often its set of files changed in place), the two pending requests of the
 * project search (`search/projectSearchStores.ts`), the semantic index's
 * progress (`search/semanticIndexService.ts`) and the offset-keeping case
 * folding (`search/highlight.ts`). `GraphIndex` here is the part of the
 * core's graph that the editor reads.
 */
export { graphIndex } from '../links/graphIndexStore';
export { pendingLineJump } from '../links/linkActions';
export { fileSetVersion } from '../links/graphChanges';
export {
  pendingSearchTrigger,
  pendingSemanticNavigate,
  type PendingSearchTrigger,
  type PendingSemanticNavigate,
} from '../search/projectSearchStores';
export { semanticIndexedPaths, semanticIndexStatus } from '../search/semanticIndexService';
export { foldCase } from '../search/highlight';

export type LinkType = 'wiki_link' | 'image_ref' | 'markdown_link';

export interface GraphIndex {
  updated_at: string;
  files: Record<
    string,
    {
      file_type: string;
      outgoing_links: { target: string; link_type: LinkType }[];
      headings: { text: string; level: number }[];
    }
  >;
  broken_links: { source: string; target: string; link_type: LinkType }[];
}
