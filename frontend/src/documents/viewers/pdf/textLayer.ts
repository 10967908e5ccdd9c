/**
 * Sizing of the renderer's text layer. The layer positions its spans in
 * percent of the page, but takes their font size (and so the width and height
 * of every span and of every search mark over them) and its own size from CSS
 * variables the page must provide: without them the spans keep the page's
 * default font size and drift off the drawn text as soon as the zoom is far
 * from 100 %.
 */

interface LayerViewport {
  scale: number;
  userUnit?: number;
}

/**
 * Sets the variables on a text layer's container for a page drawn at
 * `viewport`'s scale (the canvas's own scale, before the device pixel ratio),
 * before the renderer lays out its spans in it.
 */
export function sizeTextLayer(layer: HTMLElement, viewport: LayerViewport): void {
  const userUnit = viewport.userUnit ?? 1;
  const variables = {
    '--scale-factor': String(viewport.scale),
    '--user-unit': String(userUnit),
    '--total-scale-factor': String(viewport.scale * userUnit),
    '--scale-round-x': '1px',
    '--scale-round-y': '1px',
  };
  for (const [name, value] of Object.entries(variables)) layer.style.setProperty(name, value);
}
