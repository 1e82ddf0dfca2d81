import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, watchEffect } from 'vue'
import { flushPromises } from '@vue/test-utils'
import { listenForShortcuts, SHORTCUTS } from '@/board/shortcuts'
import { useAccountStore } from '@/stores/account'
import { useDialogsStore } from '@/stores/dialogs'
import { useFeedbackStore } from '@/stores/feedback'
import { useIssuesStore } from '@/stores/issues'
import { useMovesStore } from '@/stores/moves'
import { useProjectsStore } from '@/stores/projects'
import { useStatusesStore } from '@/stores/statuses'
import { fakeApi, freshApp, ok } from '@/testing/fakeApi'

const todo = { id: 1, name: 'todo', description: '', position: 0 }
const done = { id: 2, name: 'done', description: '', position: 1 }
const issue = (id, status_id, position) => ({ id, name: `card ${id}`, description: '', position, status_id, project_id: 1 })

// The board's markup as the views render it, reduced to what the
// shortcuts read: the search field, two columns with their toolbars,
// cards and "create new" buttons, which count their clicks in `clicks`.
const BOARD = `
  <div class="board-search"><input id="search"></div>
  <textarea id="notes"></textarea><div id="editable" contenteditable="true"></div>
  <div class="board-columns">
    <div class="board-column" data-status-id="1">
      <div class="column-handle" id="toolbar-1" tabindex="0"></div>
      <div data-issue-id="1" id="card-1" tabindex="0"><button id="menu-1">menu</button></div>
      <div data-issue-id="2" id="card-2" tabindex="0"></div>
      <button data-new-card id="new-1"></button>
    </div>
    <div class="board-column" data-status-id="2">
      <div class="column-handle" id="toolbar-2" tabindex="0"></div>
      <div data-issue-id="3" id="card-3" tabindex="0"></div>
      <button data-new-card id="new-2"></button>
    </div>
  </div>`

let scope, stop, requests, clicks
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  freshApp()
  requests = fakeApi({
    'POST /api/issues/positions': (r) => ok(r.body.positions),
    'POST /api/statuses/positions': (r) => ok(r.body.positions),
    'GET /api/issues/1': ok(issue(1, 1, 0)),
  })
  useProjectsStore().projects = [{ id: 1, name: 'Website', key: 'WEB' }]
  const statuses = useStatusesStore()
  statuses.statuses = [todo, done]
  const issues = useIssuesStore()
  issues.issues = [issue(1, 1, 0), issue(2, 1, 1), issue(3, 2, 0)]
  scope = effectScope()
  scope.run(() => watchEffect(() => issues.genIssuesObj(statuses.statuses)))
  document.body.innerHTML = BOARD
  clicks = []
  for (const button of document.querySelectorAll('[data-new-card]')) button.addEventListener('click', () => clicks.push(button.id))
  stop = listenForShortcuts()
})
afterEach(() => {
  stop()
  scope.stop()
  vi.restoreAllMocks()
})

// Presses `key` on the element of id `on` (the body without one) with the
// given modifiers; returns whether its default was prevented.
function press(key, on, modifiers = {}) {
  const el = on ? document.getElementById(on) : document.body
  el.focus()
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers })
  el.dispatchEvent(event)
  return event.defaultPrevented
}

// What the board shows after a key: the dialog open and for which card,
// the focused element, the "create new" buttons pressed, the orders sent.
async function outcome() {
  await flushPromises()
  const dialogs = useDialogsStore()
  return {
    dialog: dialogs.kind && [dialogs.kind, dialogs.issue?.id ?? null],
    focus: document.activeElement?.id || null,
    clicks: [...clicks],
    sent: requests.filter((r) => r.method === 'POST').map((r) => [r.url, r.body]),
  }
}
const nothing = (focus) => ({ dialog: null, focus, clicks: [], sent: [] })

// Each case: the key, where the focus is, and what follows.
const cases = [
  { key: '?', on: 'card-1', want: { ...nothing('card-1'), dialog: ['shortcuts', null] } },
  { key: '/', on: 'card-1', want: nothing('search') },
  { key: 'n', on: 'card-3', want: { ...nothing('card-3'), clicks: ['new-2'] } },
  { key: 'n', on: null, name: 'n outside the columns', want: { ...nothing(null), clicks: ['new-1'] } },
  { key: 'e', on: 'card-1', want: { ...nothing('card-1'), dialog: ['edit', 1] } },
  { key: 'Enter', on: 'card-2', want: { ...nothing('card-2'), dialog: ['details', 2] } },
  { key: 'Delete', on: 'card-2', want: { ...nothing('card-2'), dialog: ['delete', 2] } },
  { key: ']', on: 'card-2', want: { ...nothing('card-2'), sent: [['/api/issues/positions', { status_id: 2, positions: [3, 2], expected: [3] }]] } },
  { key: '[', on: 'card-3', want: { ...nothing('card-3'), sent: [['/api/issues/positions', { status_id: 1, positions: [3, 1, 2], expected: [1, 2] }]] } },
  { key: 'ArrowUp', on: 'card-2', want: nothing('card-1') },
  { key: 'ArrowUp', on: 'card-1', name: 'ArrowUp from the first card', want: nothing('toolbar-1') },
  { key: 'ArrowDown', on: 'card-1', want: nothing('card-2') },
  { key: 'ArrowDown', on: 'toolbar-2', name: 'ArrowDown from a toolbar', want: nothing('card-3') },
  { key: 'ArrowRight', on: 'card-2', want: nothing('card-3') },
  { key: 'ArrowLeft', on: 'toolbar-2', want: nothing('toolbar-1') },
  { key: 'ArrowRight', on: 'toolbar-1', name: 'ArrowRight from a toolbar', want: nothing('toolbar-2') },
  { key: 'Shift+ArrowRight', on: 'toolbar-1', want: { ...nothing('toolbar-1'), sent: [['/api/statuses/positions', { positions: [2, 1] }]] } },
  { key: 'Shift+ArrowLeft', on: 'toolbar-2', want: { ...nothing('toolbar-2'), sent: [['/api/statuses/positions', { positions: [2, 1] }]] } },
]

const keyOf = (name) => {
  const shift = name.startsWith('Shift+')
  return { key: shift ? name.slice(6) : name, shiftKey: shift }
}

describe('the keyboard shortcuts', () => {
  it('every shortcut has a case here', () => {
    expect(new Set(cases.map((c) => c.key))).toEqual(new Set(SHORTCUTS.map((s) => s.key)))
  })

  it.each(cases.map((c) => ({ name: c.name ?? `${c.key} on ${c.on}`, ...c })))('$name', async ({ key, on, want }) => {
    const { key: k, shiftKey } = keyOf(key)
    expect(press(k, on, { shiftKey })).toBe(true)
    expect(await outcome()).toEqual(want)
  })

  it('a move by key is announced once stored', async () => {
    press(']', 'card-1')
    await flushPromises()
    expect(useFeedbackStore().announcement).toBe('card 1 moved to done, position 1')
    expect(useIssuesStore().issuesObj.done.map((i) => i.id)).toEqual([1, 3])
  })

  // Where typing goes, or a modifier is held, every key keeps its usual
  // meaning: nothing happens and nothing is prevented.
  const typing = ['search', 'notes', 'editable']
  it.each(typing.flatMap((on) => SHORTCUTS.map(({ key }) => ({ key, on }))))('$key while typing in #$on does nothing', async ({ key, on }) => {
    const { key: k, shiftKey } = keyOf(key)
    expect(press(k, on, { shiftKey })).toBe(false)
    expect(await outcome()).toEqual(nothing(on))
  })

  const held = ['ctrlKey', 'altKey', 'metaKey']
  it.each(held.flatMap((modifier) => SHORTCUTS.map(({ key }) => ({ key, modifier }))))('$key with $modifier does nothing', async ({ key, modifier }) => {
    const { key: k, shiftKey } = keyOf(key)
    const on = key.startsWith('Shift') || key === 'ArrowLeft' ? 'toolbar-2' : 'card-1'
    expect(press(k, on, { shiftKey, [modifier]: true })).toBe(false)
    expect(await outcome()).toEqual(nothing(on))
  })

  it('the keys of a card are left alone on its menu button, and while a card is picked up', async () => {
    expect(press('Enter', 'menu-1')).toBe(false)
    expect(press('e', 'menu-1')).toBe(false)
    useMovesStore().pickedId = 2
    expect(press('e', 'card-2')).toBe(false)
    expect(press('?', 'card-2')).toBe(false)
    expect(await outcome()).toEqual(nothing('card-2'))
  })

  it('while a dialog is open, nothing', async () => {
    document.body.insertAdjacentHTML('beforeend', '<div class="v-overlay v-overlay--active v-dialog"><button id="inside">ok</button></div>')
    expect(press('?', 'card-1')).toBe(false)
    expect(press('n', 'inside')).toBe(false)
    expect(await outcome()).toEqual(nothing('inside'))
  })

  it('a viewer gets what reads only', async () => {
    const account = useAccountStore()
    account.accounts = true
    account.account = { id: 1, name: 'Vi', email: 'vi@example.com', role: 'viewer' }
    for (const key of ['n', 'e', 'Delete', '[', ']']) expect(press(key, 'card-1')).toBe(false)
    expect(press('Enter', 'card-1')).toBe(true)
    expect(await outcome()).toEqual({ ...nothing('card-1'), dialog: ['details', 1] })
  })
})
