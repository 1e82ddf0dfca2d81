// Which cards the board shows. A card matches a search text when the text,
// lower-cased, occurs in its name, its description, its project's name or
// key, or its "KEY-id" form; and it is shown when it matches and its
// project is not one of the hidden ones. Each card's lower-cased text is
// computed once and kept until the card or its project changes.

// The "KEY-id" form of an issue (just the id without a known project).
export function issueKey(issue, project) {
  return project?.key ? `${project.key}-${issue.id}` : String(issue.id)
}

const texts = new WeakMap()

export function haystack(issue, project) {
  const kept = texts.get(issue)
  if (kept && kept.project === project) return kept.text
  const text = [issue.name, issue.description, project?.name, project?.key, issueKey(issue, project)]
    .filter((part) => part !== undefined && part !== null)
    .join('\n')
    .toLowerCase()
  texts.set(issue, { project, text })
  return text
}

// Returns the test of a card for a search text and a set of hidden project
// ids, given the projects by id; null when every card is shown.
export function makeMatcher(text, hidden, projectsById) {
  const needle = (text ?? '').trim().toLowerCase()
  if (!needle && hidden.size === 0) return null
  return (issue) => {
    if (hidden.has(issue.project_id)) return false
    return !needle || haystack(issue, projectsById.get(issue.project_id)).includes(needle)
  }
}

// Returns the column's complete order after its shown cards were reordered:
// `full` is the column before, `before` its shown cards before, `after`
// the shown cards now (some may have come from another column or left).
// The hidden cards keep their places; the shown places take the shown
// cards in their new order, and any left over go to the end.
export function mergeOrder(full, before, after) {
  if (before.length === full.length) return after
  const slots = new Set(before.map((issue) => issue.id))
  const out = []
  let next = 0
  for (const issue of full) {
    if (!slots.has(issue.id)) out.push(issue)
    else if (next < after.length) out.push(after[next++])
  }
  while (next < after.length) out.push(after[next++])
  return out
}
