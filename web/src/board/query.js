// The search field's language. A search is words separated by blanks, all
// of which a card must match (AND); a word in double quotes may hold
// blanks ("needs review", label:"needs review"). A word of the form
// key:value with a key and value below is a condition on the card's
// details; every other word is free text, found in the card's name,
// description, project or KEY-id (board/filter.js), case and accents
// ignored.
//   assignee:me       the person signed in is among the assignees
//   assignee:NAME     an assignee's name, or a word of it, starts with NAME
//   label:NAME        a label's name, or a word of it, starts with NAME
//   due:overdue       overdue (board/due.js: never in the last column)
//   due:today         due today
//   due:week          due today or in the next 6 days, not overdue
//   has:attachment    at least one attachment (also has:comment,
//                     has:checklist, has:due, has:label, has:assignee)
// Names are matched folded, as the free text is.
import { fold } from './fold.js'
import { dueState, dueThisWeek } from './due.js'

// Splits a search into its words, quotes taken off.
export function words(text) {
  const found = []
  const pattern = /(\S*?)"([^"]*)"?|(\S+)/g
  for (const m of (text ?? '').matchAll(pattern)) {
    const word = m[3] ?? `${m[1]}${m[2]}`
    if (word) found.push(word)
  }
  return found
}

const HAS = {
  attachment: (i) => (i.attachments ?? 0) > 0,
  comment: (i) => (i.comments ?? 0) > 0,
  checklist: (i) => (i.checklist?.total ?? 0) > 0,
  due: (i) => Boolean(i.due),
  label: (i) => (i.label_ids?.length ?? 0) > 0,
  assignee: (i) => (i.assignee_ids?.length ?? 0) > 0,
}
const plural = (value) => (value.endsWith('s') ? value.slice(0, -1) : value)

// The ids of the named things (a Map of id → name or {name}) whose folded
// name, or a word of it, starts with the folded value.
function named(map, value) {
  const ids = new Set()
  for (const [id, entry] of map ?? []) {
    const name = fold(typeof entry === 'string' ? entry : entry?.name ?? '')
    if (name.startsWith(value) || name.split(/\s+/).some((w) => w.startsWith(value))) ids.add(id)
  }
  return ids
}

const any = (list, ids) => list?.some((id) => ids.has(id)) ?? false

// The test of one key:value word, or null when the word is free text.
// context: { me, people, labels, lastStatusId, now }.
function condition(key, value, context) {
  const done = (i) => i.status_id === context.lastStatusId
  const now = context.now ?? new Date()
  switch (key) {
    case 'assignee': {
      if (value === 'me') return (i) => context.me != null && (i.assignee_ids?.includes(context.me) ?? false)
      const ids = named(context.people, value)
      return (i) => any(i.assignee_ids, ids)
    }
    case 'label': {
      const ids = named(context.labels, value)
      return (i) => any(i.label_ids, ids)
    }
    case 'due':
      if (value === 'overdue') return (i) => dueState(i, now, done(i))?.state === 'overdue'
      if (value === 'today') return (i) => dueState(i, now, done(i))?.state === 'today'
      if (value === 'week') return (i) => dueThisWeek(i, now, done(i))
      return null
    case 'has':
      return HAS[plural(value)] ?? null
    default:
      return null
  }
}

// Parses a search: { text: the free words, folded, conditions: [tests] }.
export function parseQuery(text, context = {}) {
  const free = []
  const conditions = []
  for (const word of words(text)) {
    const colon = word.indexOf(':')
    const test = colon > 0 && colon < word.length - 1
      ? condition(word.slice(0, colon).toLowerCase(), fold(word.slice(colon + 1)), context)
      : null
    if (test) conditions.push(test)
    else free.push(fold(word))
  }
  return { free, conditions }
}
