import { editing } from '@/board/dialogs'
import { remember, storeOrder } from '@/board/moves'
import { useIssuesStore } from '@/stores/issues'

// Moving a card with the keyboard. Space on a focused card picks it up;
// the up and down arrows move it past the previous or next shown card of
// its column, left and right to the same place among the shown cards of
// the neighbouring column; Space drops it (the same order message as a
// drop with the mouse) and Escape puts every column back as it was.

let origin = null // the lists of the columns the card has been in, by status id

// Returns `list` with `issue` moved to just before or after `neighbour`.
function placeBy(list, issue, neighbour, after) {
  const rest = list.filter((i) => i.id !== issue.id)
  const at = rest.findIndex((i) => i.id === neighbour.id) + (after ? 1 : 0)
  return [...rest.slice(0, at), issue, ...rest.slice(at)]
}

// Handles a key pressed on card `issue` of column `status`; `statuses` are
// the columns in order and `shows` tells whether a card is shown. Returns
// true when the key was used.
export function cardKey(event, issue, status, statuses, shows) {
  const issues = useIssuesStore()
  const columns = issues.issuesObj
  const picked = editing.pickedId === issue.id
  if (event.key === ' ' && !picked) {
    editing.pickedId = issue.id
    origin = new Map([[status.id, { status, list: columns[status.name] }]])
    return true
  }
  if (!picked) return false
  const list = columns[status.name] ?? []
  const visible = list.filter((i) => i.id === issue.id || shows(i))
  const index = visible.findIndex((i) => i.id === issue.id)
  switch (event.key) {
    case ' ': {
      editing.pickedId = null
      const touched = [...origin.values()]
      origin = null
      const moved = touched.some(({ status: s, list: l }) => columns[s.name] !== l)
      if (!moved) return true
      for (const { status: s, list: l } of touched) remember(s, l)
      storeOrder(status, list)
      return true
    }
    case 'Escape':
      editing.pickedId = null
      for (const { status: s, list: l } of origin.values()) issues.setColumn(s.name, l)
      origin = null
      return true
    case 'ArrowUp':
    case 'ArrowDown': {
      const down = event.key === 'ArrowDown'
      const neighbour = visible[index + (down ? 1 : -1)]
      if (neighbour) issues.setColumn(status.name, placeBy(list, issue, neighbour, down))
      return true
    }
    case 'ArrowLeft':
    case 'ArrowRight': {
      const at = statuses.findIndex((s) => s.id === status.id) + (event.key === 'ArrowRight' ? 1 : -1)
      const to = statuses[at]
      if (!to) return true
      if (!origin.has(to.id)) origin.set(to.id, { status: to, list: columns[to.name] })
      const target = (columns[to.name] ?? []).filter((i) => i.id !== issue.id)
      const shownTarget = target.filter(shows)
      const neighbour = shownTarget[index]
      const next = neighbour ? placeBy(target, issue, neighbour, false) : [...target, issue]
      issues.setColumn(status.name, list.filter((i) => i.id !== issue.id))
      issues.setColumn(to.name, next)
      return true
    }
    default:
      return false
  }
}
