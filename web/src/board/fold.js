// Folding a text for searching, so that case and accents do not matter in
// any script.

const ASCII = /^[\x00-\x7f]*$/
// The combining diacritical marks (accents, tonos, diaeresis, cedilla, ...);
// other combining marks (the Japanese voicing marks, Indic vowel signs)
// stay, so those letters stay apart.
const ACCENTS = /[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]/g
// Letters that case mapping leaves as they are but a search treats as one:
// final sigma, sharp s, and letters with a stroke, which have no
// decomposition to take their accent off.
const LETTERS = { ς: 'σ', ß: 'ss', ø: 'o', đ: 'd', ł: 'l', ħ: 'h', ŧ: 't', ƀ: 'b', ɨ: 'i', ƶ: 'z' }
const SPECIAL = new RegExp(`[${Object.keys(LETTERS).join('')}]`, 'g')

// Folds a text for searching: case folded (upper then lower case, so "ß"
// gives "ss" and a dotless or dotted "I" gives "i"), accents taken off
// (decomposed, combining diacritics removed, composed again so Hangul
// syllables stay whole) and the letters above mapped. ASCII text is only
// lower-cased.
export function fold(text) {
  if (ASCII.test(text)) return text.toLowerCase()
  return text.toUpperCase().toLowerCase().normalize('NFD').replace(ACCENTS, '').normalize('NFC').replace(SPECIAL, (c) => LETTERS[c])
}
