/**
 * The PDF renderer, set up to take everything from the application's own
 * assets: its worker script, the standard fonts, the character maps, the
 * colour profiles and the decoders' wasm files (where the page policy admits
 * no wasm, the renderer's own fallbacks run).
 */
import * as pdfjs from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

const asset = (folder: string) => new URL(`pdfjs/${folder}/`, document.baseURI).href;

/** One worker for every document: starting it (parsing its script) is most of the time an opening takes. */
let worker: pdfjs.PDFWorker | null = null;

export function openPdf(data: Uint8Array): Promise<pdfjs.PDFDocumentProxy> {
  if (!worker || worker.destroyed) worker = new pdfjs.PDFWorker();
  return pdfjs.getDocument({
    data,
    worker,
    cMapUrl: asset('cmaps'),
    cMapPacked: true,
    standardFontDataUrl: asset('standard_fonts'),
    wasmUrl: asset('wasm'),
    iccUrl: asset('iccs'),
  }).promise;
}

export const TextLayer = pdfjs.TextLayer;
export type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
