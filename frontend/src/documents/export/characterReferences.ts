/**
 * Character references in the text of a note ("&amp;", "&copy;", "&#x263A;")
 * turned into the characters a rendered note shows. The Markdown lexer leaves
 * named references as written, because an HTML renderer resolves them; a
 * document writer takes its text literally, so they are resolved here. Names
 * are looked up in the web view's own HTML parser, which knows every name
 * HTML does; a name it does not know stays as written, as in a rendered note.
 */

const REFERENCE = /&(?:#(\d{1,7})|#[xX]([0-9A-Fa-f]{1,6})|([A-Za-z][A-Za-z0-9]{0,31}));/g;

const named = new Map<string, string | null>();

function namedCharacters(name: string): string | null {
  let value = named.get(name);
  if (value === undefined) {
    const written = `&${name};`;
    // Only "&", letters, digits and ";" reach the parser: it sees no markup.
    const decoded = new DOMParser().parseFromString(written, 'text/html').body.textContent ?? written;
    // The parser also reads an old name that needs no semicolon at the start
    // of a longer one ("&notit;" as "¬it;"); a Markdown renderer keeps such a
    // reference as written. A real name stands for one or two characters.
    value = decoded !== written && [...decoded].length <= 2 ? decoded : null;
    named.set(name, value);
  }
  return value;
}

/** `text` with its named and numeric character references resolved; anything else after "&" stays. */
export function decodeCharacterReferences(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(REFERENCE, (whole, decimal: string | undefined, hex: string | undefined, name: string | undefined) => {
    if (name !== undefined) return namedCharacters(name) ?? whole;
    const code = decimal !== undefined ? Number.parseInt(decimal, 10) : Number.parseInt(hex!, 16);
    // As a renderer does: no NUL, no lone surrogate, nothing beyond Unicode.
    return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\uFFFD' : String.fromCodePoint(code);
  });
}
