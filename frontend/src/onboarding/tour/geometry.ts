/**
 * Where the onboarding's spotlight and cards go, in CSS pixels of the
 * viewport. The cards find what they talk about by its `data-tour` attribute
 * alone; the pure functions take the viewport as an argument (the window's
 * own by default) so that placement can be checked without a page.
 */

/** Added on every side of a spotlighted element. */
export const SPOTLIGHT_PADDING = 8;
/** Between an element and the card placed beside it. */
export const CARD_GAP = 16;
/** A card keeps this far from every edge of the window. */
const WINDOW_MARGIN = 16;

/** Where a card waits, out of sight, until it has been measured. */
export const OFFSCREEN: CardPosition = { top: -9999, left: -9999 };

export interface Rect {
  top: number;
  left: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface Box {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

export interface CardSize {
  width: number;
  height: number;
}

export interface CardPosition {
  top: number;
  left: number;
}

export type CardSide = 'below' | 'right' | 'left' | 'above';

export function windowViewport(): Viewport {
  return { width: window.innerWidth, height: window.innerHeight };
}

/** The bounding rectangle of the first element whose `data-tour` is `id`, or null. */
export function getTourTargetRect(id: string): Rect | null {
  // Compared as text, so no identifier needs quoting for a selector.
  for (const element of document.querySelectorAll<HTMLElement>('[data-tour]')) {
    if (element.dataset.tour === id) return element.getBoundingClientRect();
  }
  return null;
}

/** The element's rectangle grown by the spotlight padding and clipped to the window. */
export function getSpotlightRect(rect: Rect, viewport: Viewport = windowViewport()): Box {
  const top = Math.max(0, rect.top - SPOTLIGHT_PADDING);
  const left = Math.max(0, rect.left - SPOTLIGHT_PADDING);
  const right = Math.min(viewport.width, rect.right + SPOTLIGHT_PADDING);
  const bottom = Math.min(viewport.height, rect.bottom + SPOTLIGHT_PADDING);
  return { top, left, width: right - left, height: bottom - top };
}

function keepInside(position: CardPosition, card: CardSize, viewport: Viewport): CardPosition {
  return {
    top: Math.max(WINDOW_MARGIN, Math.min(viewport.height - card.height - WINDOW_MARGIN, position.top)),
    left: Math.max(WINDOW_MARGIN, Math.min(viewport.width - card.width - WINDOW_MARGIN, position.left)),
  };
}

/**
 * A card beside an element: on the side with the most free space (ties go
 * below, right, left, above in that order), then held 16 px inside the
 * window. A card larger than the window keeps its top and left margins.
 */
export function computeCardPosition(
  rect: Rect,
  card: CardSize,
  viewport: Viewport = windowViewport(),
): CardPosition & { side: CardSide } {
  const space: [CardSide, number][] = [
    ['below', viewport.height - rect.bottom],
    ['right', viewport.width - rect.right],
    ['left', rect.left],
    ['above', rect.top],
  ];
  // The first of equal spaces wins, which gives the tie order.
  const [side] = space.reduce((best, each) => (each[1] > best[1] ? each : best));
  const besideTop = rect.top + (rect.height - card.height) / 2;
  const alignedLeft = rect.left + (rect.width - card.width) / 2;
  const position: Record<CardSide, CardPosition> = {
    below: { top: rect.bottom + CARD_GAP, left: alignedLeft },
    right: { top: besideTop, left: rect.right + CARD_GAP },
    left: { top: besideTop, left: rect.left - card.width - CARD_GAP },
    above: { top: rect.top - card.height - CARD_GAP, left: alignedLeft },
  };
  return { ...keepInside(position[side], card, viewport), side };
}

export function centredPosition(card: CardSize, viewport: Viewport = windowViewport()): CardPosition {
  return { top: (viewport.height - card.height) / 2, left: (viewport.width - card.width) / 2 };
}

/**
 * The walkthrough's cards: beside the editor, but no lower than just above
 * the proposals panel when it is there, so the card never covers the
 * proposal it talks about.
 */
export function besideEditorPosition(
  editor: Rect,
  proposals: Rect | null,
  card: CardSize,
  viewport: Viewport = windowViewport(),
): CardPosition {
  const beside = computeCardPosition(editor, card, viewport);
  const top = proposals
    ? Math.min(beside.top, Math.max(WINDOW_MARGIN, proposals.top - card.height - WINDOW_MARGIN))
    : beside.top;
  return { top, left: beside.left };
}

/** A walkthrough tooltip without an editor to stand beside: near the bottom right corner. */
export function cornerPosition(card: CardSize, viewport: Viewport = windowViewport()): CardPosition {
  return { top: viewport.height - card.height - 80, left: viewport.width - card.width - 20 };
}

/** The laid-out size of a card (transforms of its entry animation not counted). */
export function measureCard(card: HTMLElement): CardSize {
  return { width: card.offsetWidth, height: card.offsetHeight };
}

/**
 * A walkthrough card beside the editor (see `besideEditorPosition`), or
 * null when the page has no editor.
 */
export function walkthroughCardPosition(card: CardSize): CardPosition | null {
  const editor = getTourTargetRect('editor');
  return editor ? besideEditorPosition(editor, getTourTargetRect('proposals'), card) : null;
}
