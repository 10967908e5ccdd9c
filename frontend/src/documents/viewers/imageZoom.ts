/** Zoom of the picture viewer: fit (shrink only), actual size, or a custom factor. */
export type ImageZoomMode = 'fit' | 'actual' | 'custom';

export const IMAGE_ZOOM_STEP = 0.25;
export const IMAGE_ZOOM_MIN = 0.1;
export const IMAGE_ZOOM_MAX = 5;
/** Room kept free around a fitted picture. */
const FIT_MARGIN = 32;

export interface ImageZoomInput {
  mode: ImageZoomMode;
  custom: number;
  natural: { width: number; height: number };
  area: { width: number; height: number };
}

export function effectiveZoom({ mode, custom, natural, area }: ImageZoomInput): number {
  if (mode === 'actual') return 1;
  if (mode === 'custom') return custom;
  const width = area.width - FIT_MARGIN;
  const height = area.height - FIT_MARGIN;
  if (natural.width <= 0 || natural.height <= 0 || width <= 0 || height <= 0) return 1;
  return Math.min(width / natural.width, height / natural.height, 1);
}

/** The custom factor after a step in or out from what is shown, within 0.1 to 5. */
export function steppedZoom(current: number, direction: 1 | -1): number {
  const next = current + direction * IMAGE_ZOOM_STEP;
  return Math.min(IMAGE_ZOOM_MAX, Math.max(IMAGE_ZOOM_MIN, Math.round(next * 1000) / 1000));
}
