import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'
import { useBoardStore } from '@/stores/board'
import { useFeedbackStore } from '@/stores/feedback'
import { quietly } from '@/api/useApi'

// The moves on the board, and the hold they put on it. `held` is true
// while the page holds the board: a drag under way (startDrag to endDrag,
// while `dragging` is true),
// an order awaiting its answer or a card picked up with the keyboard
// (`pickedId`); the live store applies no change meanwhile.
//
// A move puts the columns' new lists into the issue store and sends the
// order message of the column the card went to: its complete order, and
// as "expected" the column as the page saw it before (by position, then
// id). When the server confirms it, a message offers "undo" for UNDO_FOR
// ms, which sends the previous orders of every column the move touched
// (each expecting the column as the page shows it then). When the column
// changed meanwhile (409) the page says that someone else changed it; when
// the order is refused otherwise it says "The new order was not saved";
// either way it puts the columns back and loads the issue list again, so
// the board shows what is stored. A card that came into a column then past
// its limit (`wip_limit`) adds that to the message. A move or an undo is a person's action
// for the feedback store: its "undo" message is not shown once a later
// action began. Once a person's move of a card is stored, the page
// announces it to assistive technology: "NAME moved to COLUMN, position
// N" (N counts the column's shown cards from 1).
//
// The keyboard (press): Space on a card picks it up; the up and down
// arrows move it past the previous or next shown card of its column, left
// and right to the same place among the shown cards of the neighbouring
// column; Space drops it (the same order message as a drop with the mouse)
// and Escape puts every column back as it was. moveAcross takes a card to
// the same place in the neighbouring column at once (the shortcuts [ and
// ]).
export const UNDO_FOR = 5000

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

// Returns `list` with `issue` moved to just before or after `neighbour`.
function placeBy(list, issue, neighbour, after) {
  const rest = list.filter((i) => i.id !== issue.id)
  const at = rest.findIndex((i) => i.id === neighbour.id) + (after ? 1 : 0)
  return [...rest.slice(0, at), issue, ...rest.slice(at)]
}

const ids = (list) => list.map((issue) => issue.id)

// A column's cards in the order the server keeps them: by position, then id.
const storedOrder = (list) => [...list].sort((a, b) => a.position - b.position || a.id - b.id)

export const useMovesStore = defineStore('moves', () => {
  const issues = useIssuesStore()
  const statuses = useStatusesStore()
  const board = useBoardStore()
  const feedback = useFeedbackStore()

  const pickedId = shallowRef(null)
  const holds = shallowRef(0)
  const dragging = shallowRef(false)
  const held = computed(() => holds.value > 0 || pickedId.value !== null)

  // The columns' lists before the move under way, by status id: a drag
  // tells each column of its part separately (the receiving one first).
  const before = new Map()
  // The lists of the columns the picked card has been in, by status id.
  let origin = null
  // Ends the hold of the drag under way.
  let dragRelease = null

  // Marks the board as held until the function returned is called (once;
  // later calls do nothing).
  function hold() {
    holds.value += 1
    let released = false
    return () => {
      if (released) return
      released = true
      holds.value -= 1
    }
  }

  function startDrag() {
    dragRelease?.()
    dragRelease = hold()
    dragging.value = true
  }

  function endDrag() {
    const release = dragRelease
    dragRelease = null
    dragging.value = false
    release?.()
  }

  function remember(status, list) {
    if (!before.has(status.id)) before.set(status.id, { statusId: status.id, list })
  }

  const notSaved = () => feedback.notify('The new order was not saved')
  const changedMeanwhile = (status) => feedback.notify(`"${status.name}" was changed by someone else meanwhile; your order was not saved`)

  // Sends the order `list` of the column of `status`, which the page saw as
  // `seen` before: resolves to true when it was stored. When it was not,
  // the page says why (unless the database is down, which its message
  // already says), puts back the columns that previous() gives and loads
  // the list again.
  async function sendOrder(status, list, seen, previous) {
    const answer = await issues.updatePositions({ status_id: status.id, positions: ids(list), expected: ids(storedOrder(seen)) })
    if (answer && !answer.changed) return true
    if (answer?.changed) changedMeanwhile(status)
    else if (!feedback.unreachable) notSaved()
    putColumns(previous())
    await quietly(issues.findAll())
    return false
  }

  // Puts the columns' lists {statusId, list} back into the issue store.
  function putColumns(previous) {
    const byId = new Map(statuses.statuses.map((s) => [s.id, s]))
    for (const { statusId, list } of previous) {
      const status = byId.get(statusId)
      if (status) issues.setColumn(status.name, list)
    }
  }

  // Puts `list` as the column of `status` and stores it; resolves to true
  // when the server stored the order, which is announced when a person
  // moved the card `moved` there.
  async function storeOrder(status, list, moved = null) {
    const release = hold()
    const ticket = feedback.begin()
    try {
      const seen = before.get(status.id)?.list ?? issues.issuesObj[status.name] ?? []
      issues.setColumn(status.name, list)
      const stored = await sendOrder(status, list, seen, () => [...before.values()])
      // The columns a drag took the card out of told theirs meanwhile.
      const touched = [...before.values()]
      before.clear()
      // A card that came into a column, which is then past its limit, is
      // stored, and said so (not a reorder of a column already past it).
      const entered = moved && !seen.some((i) => i.id === moved.id)
      const over = entered && status.wip_limit && list.length > status.wip_limit
        ? `; "${status.name}" now holds ${list.length} cards, over its limit of ${status.wip_limit}` : ''
      if (stored && touched.length) feedback.notify(`The new order was saved${over}`, { action: { label: 'undo', run: () => restore(touched) }, timeout: UNDO_FOR, ticket })
      if (stored && moved) announceMove(moved, status, list)
      return stored
    } finally {
      release()
    }
  }

  function announceMove(issue, status, list) {
    const shows = board.matcher ?? (() => true)
    const at = list.filter((i) => i.id === issue.id || shows(i)).findIndex((i) => i.id === issue.id)
    if (at >= 0) feedback.announce(`${issue.name} moved to ${status.name}, position ${at + 1}`)
  }

  // Sends the given columns' earlier orders again, each expecting the
  // column as the page shows it now (without the cards an earlier column
  // of the undo took back).
  async function restore(previous) {
    const release = hold()
    feedback.begin()
    try {
      const byId = new Map(statuses.statuses.map((s) => [s.id, s]))
      const taken = new Set()
      const now = previous.map(({ statusId }) => ({ statusId, list: issues.issuesObj[byId.get(statusId)?.name] ?? [] }))
      for (const { statusId, list } of previous) {
        const status = byId.get(statusId)
        if (!status) continue
        const seen = (issues.issuesObj[status.name] ?? []).filter((issue) => !taken.has(issue.id))
        issues.setColumn(status.name, list)
        if (!list.length) continue
        if (!(await sendOrder(status, list, seen, () => now))) return
        for (const issue of list) taken.add(issue.id)
      }
    } finally {
      release()
    }
  }

  // A drag changed the column of `status`: `full` is its list before,
  // `shown` its shown cards before and `after` the shown cards as the
  // container left them. The column takes its merged new order; a move
  // within the column or a drop into it (`receives`) also stores that
  // order, while a column that lost a card sends nothing. `issue` is the
  // card that was dragged.
  function dropped(status, { full, shown, after, receives, issue = null }) {
    const list = mergeOrder(full, shown, after)
    remember(status, full)
    if (!receives) return issues.setColumn(status.name, list)
    return storeOrder(status, list, issue)
  }

  // Takes `issue` out of the column of `from` and stores `list` (which
  // holds it) as the column of `to`.
  function carry(issue, from, to, list) {
    const source = issues.issuesObj[from.name] ?? []
    remember(from, source)
    remember(to, issues.issuesObj[to.name] ?? [])
    issues.setColumn(from.name, source.filter((i) => i.id !== issue.id))
    return storeOrder(to, list, issue)
  }

  // Puts `issue` at the end of the column of `to` (at its top with
  // `top`), taking it out of `from`.
  function moveTo(issue, from, to, { top = false } = {}) {
    const rest = (issues.issuesObj[to.name] ?? []).filter((i) => i.id !== issue.id)
    return carry(issue, from, to, top ? [issue, ...rest] : [...rest, issue])
  }

  // The column `across` places from the column of `status`, and its list
  // with `issue` at the place it has among the shown cards of its own
  // column (last when there are fewer): {to, list}, or null past the edge.
  function placeAcross(issue, status, across) {
    const columns = issues.issuesObj
    const shows = board.matcher ?? (() => true)
    const visible = (columns[status.name] ?? []).filter((i) => i.id === issue.id || shows(i))
    const index = visible.findIndex((i) => i.id === issue.id)
    const order = statuses.statuses
    const to = order[order.findIndex((s) => s.id === status.id) + across]
    if (!to) return null
    const target = (columns[to.name] ?? []).filter((i) => i.id !== issue.id)
    const neighbour = target.filter(shows)[index]
    return { to, list: neighbour ? placeBy(target, issue, neighbour, false) : [...target, issue] }
  }

  // Moves `issue`, a card of the column of `status`, `across` columns to
  // the same place there and stores that column's order; resolves to the
  // column it went to once the order was stored, or to null (the edge, or
  // a refusal, which the page has said).
  async function moveAcross(issue, status, across) {
    const placed = placeAcross(issue, status, across)
    if (!placed) return null
    return (await carry(issue, status, placed.to, placed.list)) ? placed.to : null
  }

  // Puts `issue`, a card of the column of `status` (just created), first
  // in that column and stores the column's order; nothing is offered to
  // undo. Resolves to true when the order was stored.
  function placeFirst(status, issue) {
    const rest = (issues.issuesObj[status.name] ?? []).filter((i) => i.id !== issue.id)
    return storeOrder(status, [issue, ...rest])
  }

  // Ends the column drag under way, which took the column at index `from`
  // to index `to`, and stores the new order of the columns (the list of
  // statuses changes once it is stored), holding the board until then.
  async function moveColumn(from, to) {
    const release = hold()
    endDrag()
    if (from !== to) feedback.begin()
    try {
      if (from === to) return
      const order = ids(statuses.statuses)
      const [moved] = order.splice(from, 1)
      order.splice(to, 0, moved)
      await statuses.reorder(order)
    } finally {
      release()
    }
  }

  // Moves the picked card `issue` of column `status` by `step` among the
  // shown cards of its column, or by `across` columns to the same place
  // among the shown cards there.
  function shift(issue, status, { step = 0, across = 0 }) {
    const columns = issues.issuesObj
    const list = columns[status.name] ?? []
    if (step) {
      const shows = board.matcher ?? (() => true)
      const visible = list.filter((i) => i.id === issue.id || shows(i))
      const neighbour = visible[visible.findIndex((i) => i.id === issue.id) + step]
      if (neighbour) issues.setColumn(status.name, placeBy(list, issue, neighbour, step > 0))
      return
    }
    const placed = placeAcross(issue, status, across)
    if (!placed) return
    const { to } = placed
    if (!origin.has(to.id)) origin.set(to.id, { status: to, list: columns[to.name] })
    issues.setColumn(status.name, list.filter((i) => i.id !== issue.id))
    issues.setColumn(to.name, placed.list)
  }

  // Drops the picked card where it is now, in the column of `status`: the
  // order is stored when any column changed.
  function drop(status) {
    const touched = [...origin.values()]
    const id = pickedId.value
    pickedId.value = null
    origin = null
    const columns = issues.issuesObj
    if (!touched.some(({ status: s, list }) => columns[s.name] !== list)) return
    for (const { status: s, list } of touched) remember(s, list)
    const list = columns[status.name] ?? []
    storeOrder(status, list, list.find((i) => i.id === id))
  }

  function putBack() {
    pickedId.value = null
    for (const { status, list } of origin.values()) issues.setColumn(status.name, list)
    origin = null
  }

  const SHIFTS = { ArrowUp: { step: -1 }, ArrowDown: { step: 1 }, ArrowLeft: { across: -1 }, ArrowRight: { across: 1 } }

  // Handles the key `key` pressed on card `issue` of column `status`;
  // returns true when the key was used.
  function press(key, issue, status) {
    if (pickedId.value !== issue.id) {
      if (key !== ' ') return false
      pickedId.value = issue.id
      origin = new Map([[status.id, { status, list: issues.issuesObj[status.name] }]])
      return true
    }
    if (key === ' ') drop(status)
    else if (key === 'Escape') putBack()
    else if (Object.hasOwn(SHIFTS, key)) shift(issue, status, SHIFTS[key])
    else return false
    return true
  }

  return { pickedId, held, dragging, startDrag, endDrag, dropped, moveTo, moveAcross, placeFirst, moveColumn, press }
})
