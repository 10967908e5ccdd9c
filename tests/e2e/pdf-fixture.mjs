// A generated PDF for the window tests and benchmarks: no tool, no binary fixture.

/**
 * A plain PDF of `pages` pages (uncompressed, Helvetica): `lineOf(page)` gives
 * one line of large text, or a list of lines set as a page of small text.
 */
export function plainPdf(pages, lineOf) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add('');
  const tree = add('');
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  const kids = [];
  for (let page = 1; page <= pages; page++) {
    const lines = lineOf(page);
    const escape = (line) => line.replace(/[()\\]/g, '\\$&');
    const stream = Array.isArray(lines)
      ? `BT /F1 10 Tf 12 TL 60 740 Td ${lines.map((line) => `(${escape(line)}) Tj T*`).join(' ')} ET`
      : `BT /F1 36 Tf 60 700 Td (${escape(lines)}) Tj ET`;
    const content = add(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((kid) => `${kid} 0 R`).join(' ')}] /Count ${pages} >>`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, at) => {
    offsets.push(out.length);
    out += `${at + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}
