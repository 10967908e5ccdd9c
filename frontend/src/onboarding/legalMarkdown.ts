/**
 * The renderer of the shipped legal documents (terms of use, privacy policy):
 * a line-based Markdown subset with headings, bulleted and numbered lists,
 * tables, rules, links, bold, italic and inline code. The raw inline text is
 * not escaped first (only the text of inline code, which shows as written);
 * the sanitiser cleans the whole result.
 */
import DOMPurify from 'dompurify';

const SANITIZE_SETTINGS = {
  ALLOWED_TAGS: [
    'p', 'a', 'strong', 'em', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'code', 'pre', 'blockquote',
    'table', 'thead', 'tbody', 'tr', 'th', 'td', 'br', 'hr', 'span', 'div',
  ],
  ALLOWED_ATTR: ['href', 'class', 'target', 'rel', 'title'],
  ALLOW_DATA_ATTR: false,
};

const LINK_BASE = 'https://placeholder.invalid';
const LINK_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/** Whether a link address may become an anchor: http, https or mailto, or an unparsable "/…" or "#…". */
export function isAllowedHref(href: string): boolean {
  try {
    return LINK_SCHEMES.has(new URL(href, LINK_BASE).protocol);
  } catch {
    return href.startsWith('/') || href.startsWith('#');
  }
}

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// Stands in for an inline code span while the other rules run, so that
// nothing inside it is read as a link or emphasis.
const CODE_MARK = '\uE000';

/** Inline code set aside, then links, bold and italic, then the code put back. */
export function legalInline(text: string): string {
  const codes: string[] = [];
  return text
    .replace(/`([^`]+)`/g, (_match, code: string) => `${CODE_MARK}${codes.push(code) - 1}${CODE_MARK}`)
    .replace(/\[([^\]]*)\]\(([^)]*)\)/g, (_match, label: string, href: string) =>
      isAllowedHref(href)
        ? `<a href="${href.replace(/"/g, '&quot;').replace(/'/g, '&#39;')}" target="_blank" rel="noopener noreferrer">${label}</a>`
        : label,
    )
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/__([^_]+)__/g, '<strong>$1</strong>')
    .replace(/(?<!\*)\*([^*]+)\*(?!\*)/g, '<em>$1</em>')
    .replace(new RegExp(`${CODE_MARK}(\\d+)${CODE_MARK}`, 'g'), (_match, at: string) => `<code>${escapeHtml(codes[Number(at)]!)}</code>`);
}

function cells(line: string, tag: 'th' | 'td'): string {
  return line
    .split('|')
    .map((cell) => cell.trim())
    .filter((cell) => cell !== '')
    .map((cell) => `<${tag}>${legalInline(cell)}</${tag}>`)
    .join('');
}

const TABLE_SEPARATOR = /^\|[\s\-:|]*\|$/;
const BULLET_ITEM = /^[-*] (.+)$/;
const NUMBERED_ITEM = /^\d+\. (.+)$/;

/** Renders a legal document to sanitised HTML. Lines are split at line feeds only. */
export function renderLegalMarkdown(text: string): string {
  const out: string[] = [];
  let inList = false;
  let inTable = false;
  const closeList = () => {
    if (inList) out.push('</ul>');
    inList = false;
  };
  const closeTable = () => {
    if (inTable) out.push('</tbody></table>');
    inTable = false;
  };

  for (const line of text.split('\n')) {
    if (line.startsWith('> **Note:**')) continue;
    if (/^-{3,}$/.test(line)) {
      closeList();
      out.push('<hr>');
      continue;
    }
    if (line.includes('|') && line.trim().startsWith('|')) {
      if (!inTable) {
        closeList();
        out.push(`<table><thead><tr>${cells(line, 'th')}</tr></thead><tbody>`);
        inTable = true;
      } else if (!TABLE_SEPARATOR.test(line)) {
        out.push(`<tr>${cells(line, 'td')}</tr>`);
      }
      continue;
    }
    closeTable();
    const heading = /^(#{1,3}) (.*)$/.exec(line);
    if (heading) {
      closeList();
      const level = heading[1]!.length;
      out.push(`<h${level}>${legalInline(heading[2]!)}</h${level}>`);
      continue;
    }
    if (line.startsWith('>')) continue;
    const bullet = BULLET_ITEM.exec(line);
    const numbered = bullet ? null : NUMBERED_ITEM.exec(line);
    if (bullet || numbered) {
      if (!inList) out.push(bullet ? '<ul>' : '<ul class="list-decimal">');
      inList = true;
      out.push(`<li>${legalInline((bullet ?? numbered)![1]!)}</li>`);
      continue;
    }
    if (line.trim() === '') continue;
    closeList();
    out.push(`<p>${legalInline(line)}</p>`);
  }
  closeList();
  closeTable();
  return DOMPurify.sanitize(out.join('\n'), SANITIZE_SETTINGS);
}
