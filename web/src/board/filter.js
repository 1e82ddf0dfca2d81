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
