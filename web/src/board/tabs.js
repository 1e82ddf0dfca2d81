// The column a phone shows, one at a time under a row of tabs. A choice is
// {id, index}: the chosen column's id and its place when last seen.

// Returns the status of `statuses` (the columns in their order) that the
// choice `chosen` shows: the chosen column while it exists; when it is
// gone, the column now at its place (the last one when the list got
// shorter); the first one without a choice; null while there is no column
// (the list is loading, or the board is empty).
export function pickTab(statuses, chosen) {
  if (!statuses.length) return null
  const found = chosen ? statuses.find((s) => s.id === chosen.id) : undefined
  if (found) return found
  const at = Math.min(Math.max(chosen?.index ?? 0, 0), statuses.length - 1)
  return statuses[at]
}

// What makes a touch a swipe between columns: at least SWIPE_MIN px
// sideways, at least twice as far sideways as up or down, within
// SWIPE_WITHIN ms.
export const SWIPE_MIN = 50
export const SWIPE_WITHIN = 800

// Returns the tab step of a touch that went from `start` to `end` (each
// {x, y, t}, page pixels and ms): 1 to the next column (the finger went
// left), -1 to the one before (it went right), 0 when it was no swipe.
export function swipeStep(start, end) {
  const dx = end.x - start.x
  const dy = end.y - start.y
  if (Math.abs(dx) < SWIPE_MIN || Math.abs(dx) < 2 * Math.abs(dy) || end.t - start.t > SWIPE_WITHIN) return 0
  return dx < 0 ? 1 : -1
}
