/** Zoom and fit of the PDF viewer. */
export type PdfFitMode = 'width' | 'page' | 'custom';

export const PDF_ZOOM_STEP = 0.25;
export const PDF_WHEEL_STEP = 0.1;
export const PDF_ZOOM_MIN = 0.25;
export const PDF_ZOOM_MAX = 5;
const MARGIN_X = 48;
const MARGIN_Y = 24;

interface Size {
  width: number;
  height: number;
}

/** The scale at which page 1 fits the pages area: its width, or the whole page. */
export function fitScale(mode: 'width' | 'page', page: Size, area: Size): number {
  const width = (area.width - MARGIN_X) / page.width;
  if (mode === 'width') return width;
  return Math.min(width, (area.height - MARGIN_Y) / page.height);
}

/** A fit scale replaces the current one only when they differ by 0.5 % of the new value or more. */
export const fitChanges = (current: number, fit: number) => fit > 0 && Math.abs(fit - current) >= 0.005 * fit;

/** One zoom step in or out, within 0.25 to 5. */
export function steppedScale(scale: number, direction: 1 | -1, step = PDF_ZOOM_STEP): number {
  const next = Math.round((scale + direction * step) * 1000) / 1000;
  return Math.min(PDF_ZOOM_MAX, Math.max(PDF_ZOOM_MIN, next));
}
