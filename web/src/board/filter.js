// Which cards the board shows. A card matches a search (board/query.js)
// when it meets each key:value condition of it and each free word, folded,
// occurs in its name, its description, its project's name or key, or its
// "KEY-id" form, folded the same way; and it is shown when it matches and
// its project is not one of the hidden ones. Each card's folded text is
// computed once and kept until the card or its project changes.
import { fold } from './fold.js'
import { parseQuery } from './query.js'

export { fold }

// The "KEY-id" form of an issue (just the id without a known project).
export function issueKey(issue, project) {
  return project?.key ? `${project.key}-${issue.id}` : String(issue.id)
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
// ids, given the projects by id and what the conditions need (see
// parseQuery); null when every card is shown.
export function makeMatcher(text, hidden, projectsById, context = {}) {
  const { free, conditions } = parseQuery(text, context)
  if (free.length === 0 && conditions.length === 0 && hidden.size === 0) return null
  return (issue) => {
    if (hidden.has(issue.project_id)) return false
    for (const test of conditions) if (!test(issue)) return false
    if (free.length === 0) return true
    const text = haystack(issue, projectsById.get(issue.project_id))
    return free.every((word) => text.includes(word))
  }
}

// The count a column shows (its chip, its tab): the number of its cards
// `list`, or "shown / total" while `matcher` (makeMatcher's) filters them;
// `shown` is the filtered list when the caller has it already. A column
// with a limit of cards (`limit`, its status's wip_limit) shows
// "count / limit" instead while nothing is filtered.
export function countLabel(list, matcher, shown = matcher ? list.filter(matcher) : list, limit = null) {
  if (matcher) return `${shown.length} / ${list.length}`
  return limit ? `${list.length} / ${limit}` : String(list.length)
}

// Whether a column holds more cards than its limit.
export const overLimit = (list, limit) => Boolean(limit) && list.length > limit
