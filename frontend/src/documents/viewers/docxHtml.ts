/** The converted document made safe to show, and the text of a conversion failure. */
import DOMPurify from 'dompurify';

const SANITISER = {
  ADD_TAGS: ['table', 'thead', 'tbody', 'tr', 'th', 'td', 'caption', 'colgroup', 'col'],
  ADD_ATTR: ['colspan', 'rowspan', 'scope'],
};

export const sanitiseDocxHtml = (html: string): string => DOMPurify.sanitize(html, SANITISER);

export function docxFailureText(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  if (/zip|End of central directory/i.test(text)) return "This file couldn't be read. It may be corrupted or password-protected.";
  return `Failed to load document: ${text}`;
}
