// The figures of the stat view, from the loaded lists.
import { dueState, dueThisWeek } from './due.js'

// One row {label, count} per record of `groups` (in their order), counting
// the issues whose member `member` holds the record's id.
export function countBy(issues, groups, member) {
  const counts = new Map(groups.map((g) => [g.id, 0]))
  for (const issue of issues) {
    const id = issue[member]
    if (counts.has(id)) counts.set(id, counts.get(id) + 1)
  }
  return groups.map((g) => ({ label: g.name, count: counts.get(g.id) }))
}

// The local calendar day of a time, as YYYY-MM-DD.
export function dayOf(time) {
  const d = new Date(time)
  const pad = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

// One row per day of the `days` days up to and including the day of `now`
// (oldest first): the day and the count of issues created on it.
export function perDay(issues, days, now) {
  const rows = []
  const index = new Map()
  for (let k = days - 1; k >= 0; k--) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - k)
    const label = dayOf(day)
    index.set(label, rows.length)
    rows.push({ label, count: 0 })
  }
  for (const issue of issues) {
    if (!issue.created) continue
    const at = index.get(dayOf(issue.created))
    if (at !== undefined) rows[at].count += 1
  }
  return rows
}

// The due dates' rows: cards overdue, and cards due this week (today or
// in the next 6 days, not overdue), as board/due.js counts them at `now`;
// a card in the last of `statuses` (the board's done column) is never
// overdue.
export function dueRows(issues, statuses, now) {
  const last = statuses.at(-1)?.id
  let overdue = 0
  let week = 0
  for (const issue of issues) {
    if (!issue.due) continue
    const done = issue.status_id === last
    if (dueState(issue, now, done)?.state === 'overdue') overdue += 1
    else if (dueThisWeek(issue, now, done)) week += 1
  }
  return [{ label: 'overdue', count: overdue }, { label: 'due this week', count: week }]
}
