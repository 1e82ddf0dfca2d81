import { nextTick } from 'vue'

// Moving the keyboard focus over the board's markup: the columns are the
// elements `.board-column` in their order, each with its focusable toolbar
// (`.column-handle`) and its rendered cards (`[data-issue-id]`). Each
// function returns the element it focused, or null when there is none in
// that direction (the focus then stays). A phone's board (`.board--phone`)
// shows one column at a time: its neighbours are in the markup, unseen.

const COLUMN = '.board-column'
const TOOLBAR = '.column-handle'
const CARD = '[data-issue-id]'

function focus(el) {
  el?.focus()
  return el ?? null
}

const cardsOf = (column) => [...column.querySelectorAll(CARD)]

// From a card, the card `step` places before or after it in its column;
// above the first card, the column's toolbar.
export function focusWithin(card, step) {
  const column = card.closest(COLUMN)
  if (!column) return null
  const cards = cardsOf(column)
  const at = cards.indexOf(card) + step
  if (at < 0) return focus(column.querySelector(TOOLBAR))
  return focus(cards[at])
}

// From a card or a column's toolbar, the column `step` columns to the
// left or right: from a card, the card in the same place there (its last
// card when it has fewer, its toolbar when it has none); from a toolbar,
// that column's toolbar.
export function focusAcross(el, step) {
  const column = el.closest(COLUMN)
  const target = columnAcross(el, step)
  if (!target) return null
  if (el.matches(TOOLBAR)) return focus(target.querySelector(TOOLBAR))
  const cards = cardsOf(target)
  const at = Math.min(cardsOf(column).indexOf(el), cards.length - 1)
  return focus(at >= 0 ? cards[at] : target.querySelector(TOOLBAR))
}

// The column element `step` columns to the left or right of the one that
// holds `el`, or null past the edge.
export function columnAcross(el, step) {
  const column = el.closest(COLUMN)
  if (!column) return null
  const columns = [...column.parentElement.querySelectorAll(`:scope > ${COLUMN}`)]
  return columns[columns.indexOf(column) + step] ?? null
}

// Whether the board is a phone's, one column shown at a time.
export const phoneBoard = () => document.querySelector('.board--phone') !== null

// Focuses the card of issue `id` once the page has rendered what changed
// (the next tick); resolves to the card, or null.
export function focusCard(id) {
  return nextTick(() => focus(document.querySelector(`${CARD}[data-issue-id="${id}"]`)))
}

// The toolbar of the column of status `id`, or its first card.
export function focusColumn(id, { card = false } = {}) {
  const column = document.querySelector(`${COLUMN}[data-status-id="${id}"]`)
  if (!column) return null
  return focus(card ? column.querySelector(CARD) : column.querySelector(TOOLBAR))
}
