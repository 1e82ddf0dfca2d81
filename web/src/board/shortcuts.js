import { nextTick } from 'vue'
import { columnAcross, focusAcross, focusCard, focusColumn, focusWithin, phoneBoard } from '@/board/focus'
import { useAccountStore } from '@/stores/account'
import { useBoardStore } from '@/stores/board'
import { useDetailsStore } from '@/stores/details'
import { useDialogsStore } from '@/stores/dialogs'
import { useIssuesStore } from '@/stores/issues'
import { useMovesStore } from '@/stores/moves'
import { useStatusesStore } from '@/stores/statuses'

// The board's keyboard shortcuts, one entry per key: the key handling
// (onShortcut, listened to while the board is shown) and the sheet that
// `?` opens (BoardDialogs.vue) are both made from SHORTCUTS. An entry:
//
//   key    the KeyboardEvent key; "Shift+" before a named key (an arrow)
//          pressed with Shift
//   does   what the sheet says it does
//   on     where the focus must be: "card" (on a card itself), "column"
//          (on a column's toolbar), a list of those, or absent (anywhere
//          on the board)
//   edits  true when only someone who may change the board may use it
//   people true when it needs a board with accounts (someone to be "me")
//   run    does it, given {el, card, column, toolbar} (the focused
//          element; the card {el, issue, status} or toolbar {el, status}
//          it is, and the column {el, status} it is in); returns false
//          when it did nothing, and the key then keeps its usual meaning
//
// A shortcut never fires while the person types (in a field, a text
// area, an editable element), with Ctrl, Alt or Meta held, while a dialog
// or menu is open or holds the focus, nor while a card is picked up (its
// keys belong to the moves store then).

const dialogs = () => useDialogsStore()
const open = (kind) => ({ card }) => dialogs().open(kind, { issue: card.issue, from: card.el })

export const SHORTCUTS = [
  { key: '?', does: 'show these shortcuts', run: ({ el }) => dialogs().open('shortcuts', { from: el }) },
  { key: '/', does: 'search the board', run: () => focusSearch() },
  { key: 'n', does: 'new card in the focused column (else the first)', edits: true, run: ({ column }) => newCard(column) },
  { key: 'e', does: 'edit the focused card', on: 'card', edits: true, run: open('edit') },
  { key: 'Enter', does: 'open the focused card\'s details', on: 'card', run: open('details') },
  { key: 'Delete', does: 'delete the focused card (after asking)', on: 'card', edits: true, run: open('delete') },
  { key: 'a', does: 'assign the focused card to me', on: 'card', edits: true, people: true, run: ({ card }) => useDetailsStore().assignToMe(card.issue) },
  { key: 'l', does: 'the focused card\'s labels', on: 'card', edits: true, run: ({ card }) => openAt(card, '.details-label-picker input') },
  { key: 'd', does: 'the focused card\'s due date', on: 'card', edits: true, run: ({ card }) => openAt(card, '.details-due-input input') },
  { key: '[', does: 'move the focused card to the previous column', on: 'card', edits: true, run: ({ card }) => carry(card, -1) },
  { key: ']', does: 'move the focused card to the next column', on: 'card', edits: true, run: ({ card }) => carry(card, 1) },
  { key: 'ArrowUp', does: 'focus the card above (above the first, the column)', on: 'card', run: ({ card }) => focusWithin(card.el, -1) },
  { key: 'ArrowDown', does: 'focus the card below (from a column, its first card)', on: ['card', 'column'], run: ({ card, toolbar }) => (card ? focusWithin(card.el, 1) : focusColumn(toolbar.status.id, { card: true })) },
  { key: 'ArrowLeft', does: 'focus the column to the left', on: ['card', 'column'], run: ({ el }) => goAcross(el, -1) },
  { key: 'ArrowRight', does: 'focus the column to the right', on: ['card', 'column'], run: ({ el }) => goAcross(el, 1) },
  { key: 'Shift+ArrowLeft', does: 'move the focused column one place left', on: 'column', edits: true, run: ({ toolbar }) => moveColumn(toolbar.status, -1) },
  { key: 'Shift+ArrowRight', does: 'move the focused column one place right', on: 'column', edits: true, run: ({ toolbar }) => moveColumn(toolbar.status, 1) },
]

const BY_KEY = new Map(SHORTCUTS.map((entry) => [entry.key, entry]))

// What the sheet shows for a key.
const SIGNS = { ArrowUp: '↑', ArrowDown: '↓', ArrowLeft: '←', ArrowRight: '→' }
export const keyLabel = (key) => key.split('+').map((part) => SIGNS[part] ?? part).join(' + ')

// The shortcuts a person may use: the sheet lists these.
export function usableShortcuts() {
  const account = useAccountStore()
  return SHORTCUTS.filter((entry) => (account.canEdit || !entry.edits) && (account.accounts || !entry.people))
}

// Opens a card's details with the focus on one of its fields.
function openAt(card, field) {
  dialogs().open('details', { issue: card.issue, from: card.el })
  const focus = (tries) => {
    const el = document.querySelector(`.v-overlay--active ${field}`)
    if (el) el.focus()
    else if (tries > 0) setTimeout(() => focus(tries - 1), 50)
  }
  nextTick(() => focus(20))
}

const COLUMN = '.board-column'
const TOOLBAR = '.column-handle'
const CARD = '[data-issue-id]'

function statusOf(column) {
  const id = Number(column?.dataset.statusId)
  return useStatusesStore().statuses.find((s) => s.id === id) ?? null
}

// The focused element and the card, toolbar and column it is or is in.
function focusOf(el) {
  const columnEl = el.closest?.(COLUMN) ?? null
  const status = statusOf(columnEl)
  const column = status && { el: columnEl, status }
  let card = null
  if (column && el.matches(CARD)) {
    const id = Number(el.dataset.issueId)
    const issue = (useIssuesStore().issuesObj[status.name] ?? []).find((i) => i.id === id)
    if (issue) card = { el, issue, status }
  }
  const toolbar = column && el.matches(TOOLBAR) ? { el, status } : null
  return { el, card, toolbar, column }
}

// Whether keys pressed on `el` are someone typing, or belong to an open
// dialog or menu.
function elsewhere(el) {
  if (!el?.closest) return false
  if (el.closest('input, textarea, select, .v-overlay')) return true
  const editable = el.closest('[contenteditable]')
  if (editable && editable.getAttribute('contenteditable') !== 'false') return true
  return document.querySelector('.v-dialog.v-overlay--active') !== null
}

// Runs the shortcut of a keydown event, if any; the event's default is
// then prevented.
export function onShortcut(event) {
  if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return
  if (elsewhere(event.target) || useMovesStore().pickedId !== null) return
  const entry = BY_KEY.get(event.shiftKey && event.key.length > 1 ? `Shift+${event.key}` : event.key)
  if (!entry) return
  const at = focusOf(event.target)
  if (entry.on && ![entry.on].flat().some((where) => at[where === 'column' ? 'toolbar' : where])) return
  if (entry.edits && !useAccountStore().canEdit) return
  if (entry.run(at) === false) return
  event.preventDefault()
}

// Listens for the shortcuts on the whole document; returns the function
// that stops.
export function listenForShortcuts() {
  document.addEventListener('keydown', onShortcut)
  return () => document.removeEventListener('keydown', onShortcut)
}

function focusSearch() {
  const field = document.querySelector('.board-search input')
  if (!field) return false
  field.focus()
  field.select?.()
  return true
}

// Opens the form for a new card at the end of `column`, or of the first
// column when the focus is in none.
function newCard(column) {
  const button = (column?.el ?? document).querySelector(`${column ? '' : `${COLUMN} `}[data-new-card]`)
  if (!button) return false
  button.click()
  return true
}

// Focuses the neighbouring column `step` places from the one of `el`; a
// phone first shows it (its tab), its card in the same place then takes
// the focus.
function goAcross(el, step) {
  const target = columnAcross(el, step)
  if (!target || !phoneBoard()) return focusAcross(el, step)
  useBoardStore().chooseTab(Number(target.dataset.statusId))
  nextTick(() => focusAcross(el, step))
  return true
}

// Moves the card `across` columns (moves store); the card keeps the focus
// where it goes, and where it comes back to should the move be refused. A
// phone shows the column the card is in.
function carry({ issue, status }, across) {
  const list = useStatusesStore().statuses
  const to = list[list.findIndex((s) => s.id === status.id) + across]
  const done = useMovesStore().moveAcross(issue, status, across)
  showCard(issue, to)
  return done.then((went) => showCard(issue, went ?? status))
}

// Gives the focus to the card of `issue`, now in the column of `status`;
// a phone first shows that column.
export function showCard(issue, status) {
  if (status && phoneBoard()) useBoardStore().chooseTab(status.id)
  return focusCard(issue.id)
}

// Moves the column of `status` one place by `step` (the same order message
// as a drag); the column keeps the focus.
async function moveColumn(status, step) {
  const list = useStatusesStore().statuses
  const from = list.findIndex((s) => s.id === status.id)
  const to = from + step
  if (from < 0 || to < 0 || to >= list.length) return
  await useMovesStore().moveColumn(from, to)
  await nextTick()
  focusColumn(status.id)
}
