// What a card shows of its details, from the fields the board's list
// carries with ?include=card (assignee_ids, label_ids, due, due_time,
// comments, checklist {done, total}, attachments) and what the page knows
// of labels and people: null when the card carries none of them (a list
// read without them, as before). Labels and people the page does not know
// (yet) are left out.
import { dueState } from './due.js'
import { colorOf, DUE_COLORS } from './palette.js'
import { initials } from '../stores/people.js'

export function cardFace(issue, { labels: labelsById, people: peopleById, lastStatusId, now = new Date() }) {
  if (issue.label_ids === undefined && issue.assignee_ids === undefined) return null
  const labels = []
  for (const id of issue.label_ids ?? []) {
    const label = labelsById?.get(id)
    if (label) labels.push({ id, name: label.name, color: colorOf(label.color) })
  }
  const people = []
  for (const id of issue.assignee_ids ?? []) {
    const person = peopleById?.get(id)
    if (person) people.push({ id, name: person.name, initials: initials(person.name) })
  }
  const state = dueState(issue, now, issue.status_id === lastStatusId)
  const due = state && { ...state, color: DUE_COLORS[state.state] }
  const checklist = issue.checklist?.total ? issue.checklist : null
  return { labels, people, due, comments: issue.comments ?? 0, checklist, attachments: issue.attachments ?? 0 }
}
