// Which cards the board shows. A card matches a search text when the text,
// folded, occurs in its name, its description, its project's name or key,
// or its "KEY-id" form, folded the same way; and it is shown when it
// matches and its project is not one of the hidden ones. Each card's folded
// text is computed once and kept until the card or its project changes.

// The "KEY-id" form of an issue (just the id without a known project).
export function issueKey(issue, project) {
  return project?.key ? `${project.key}-${issue.id}` : String(issue.id)
}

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

const texts = new WeakMap()

export function haystack(issue, project) {
  const kept = texts.get(issue)
  if (kept && kept.project === project) return kept.text
  const text = fold([issue.name, issue.description, project?.name, project?.key, issueKey(issue, project)]
    .filter((part) => part !== undefined && part !== null)
    .join('\n'))
  texts.set(issue, { project, text })
  return text
}

// Returns the test of a card for a search text and a set of hidden project
// ids, given the projects by id; null when every card is shown.
export function makeMatcher(text, hidden, projectsById) {
  const needle = fold((text ?? '').trim())
  if (!needle && hidden.size === 0) return null
  return (issue) => {
    if (hidden.has(issue.project_id)) return false
    return !needle || haystack(issue, projectsById.get(issue.project_id)).includes(needle)
  }
}

// The count a column shows (its chip, its tab): the number of its cards
// `list`, or "shown / total" while `matcher` (makeMatcher's) filters them;
// `shown` is the filtered list when the caller has it already.
export function countLabel(list, matcher, shown = matcher ? list.filter(matcher) : list) {
  return matcher ? `${shown.length} / ${list.length}` : String(list.length)
}
