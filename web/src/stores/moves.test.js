import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, watchEffect } from 'vue'
import { flushPromises } from '@vue/test-utils'
import { mergeOrder, useMovesStore, UNDO_FOR } from '@/stores/moves'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'
import { useProjectsStore } from '@/stores/projects'
import { useBoardStore } from '@/stores/board'
import { UNREACHABLE, useFeedbackStore } from '@/stores/feedback'
import { useDialogsStore } from '@/stores/dialogs'
import { databaseDown, fail, fakeApi, freshApp, ok } from '@/testing/fakeApi'

const todo = { id: 1, name: 'todo', description: '', position: 0 }
const done = { id: 2, name: 'done', description: '', position: 1 }
const issue = (id, status_id, position, project_id = 1) => ({ id, name: `i${id}`, description: null, position, status_id, project_id })

let scope, moves, issues, feedback
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  window.localStorage.clear()
  freshApp()
  useProjectsStore().projects = [{ id: 1, name: 'Website', key: 'WEB' }, { id: 2, name: 'App', key: 'APP' }]
  useStatusesStore().statuses = [todo, done]
  issues = useIssuesStore()
  issues.issues = [issue(1, 1, 0), issue(2, 1, 1, 2), issue(3, 1, 2), issue(4, 2, 0)]
  // The board regroups when the statuses or the list change, as the view does.
  const statuses = useStatusesStore()
  scope = effectScope()
  scope.run(() => watchEffect(() => issues.genIssuesObj(statuses.statuses)))
  moves = useMovesStore()
  feedback = useFeedbackStore()
})
afterEach(() => {
  scope.stop()
  vi.restoreAllMocks()
})

const columns = () => Object.fromEntries(Object.entries(issues.issuesObj).map(([name, list]) => [name, list.map((i) => i.id)]))
const echo = { 'POST /api/issues/positions': (r) => ok(r.body.positions) }
const refused = { 'POST /api/issues/positions': { status: 500, body: 'boom' }, 'GET /api/issues?include=card': ok([issue(1, 1, 0), issue(2, 1, 1, 2), issue(3, 1, 2), issue(4, 2, 0)]) }
const saved = 'The new order was saved'

// Presses each key on card `id`, in the column it is in at that moment.
function pressAll(id, keys) {
  for (const key of keys) {
    const [name, list] = Object.entries(issues.issuesObj).find(([, l]) => l.some((i) => i.id === id))
    expect(moves.press(key, list.find((i) => i.id === id), name === 'todo' ? todo : done)).toBe(true)
  }
}

describe('the order merge', () => {
  const ids = (list) => list.map((id) => ({ id }))
  const merges = [
    { name: 'nothing hidden: the new order as it is', full: [1, 2, 3], before: [1, 2, 3], after: [3, 1, 2], want: [3, 1, 2] },
    { name: 'hidden cards keep their places', full: [1, 2, 3, 4], before: [1, 3], after: [3, 1], want: [3, 2, 1, 4] },
    { name: 'a card dropped in goes among the shown places', full: [1, 2, 3], before: [1, 3], after: [9, 1, 3], want: [9, 2, 1, 3] },
    { name: 'a card taken out leaves', full: [1, 2, 3], before: [1, 3], after: [3], want: [3, 2] },
  ]
  it.each(merges)('$name', ({ full, before, after, want }) => {
    expect(mergeOrder(ids(full), ids(before), ids(after)).map((i) => i.id)).toEqual(want)
  })
})

// Each case: the keys pressed on card 1 (the first of "todo"), whether a
// project is hidden, the answers, and then the columns, the orders sent
// and the message shown.
const keyboard = [
  { name: 'down, then drop: the column order', keys: [' ', 'ArrowDown', ' '], routes: echo, columns: { todo: [2, 1, 3], done: [4] }, sent: [{ status_id: 1, positions: [2, 1, 3], expected: [1, 2, 3] }], notice: saved },
  { name: 'a hidden card is passed over', hide: 2, keys: [' ', 'ArrowDown', ' '], routes: echo, columns: { todo: [2, 3, 1], done: [4] }, sent: [{ status_id: 1, positions: [2, 3, 1], expected: [1, 2, 3] }], notice: saved },
  { name: 'right: the same place in the next column', keys: [' ', 'ArrowRight', ' '], routes: echo, columns: { todo: [2, 3], done: [1, 4] }, sent: [{ status_id: 2, positions: [1, 4], expected: [4] }], notice: saved },
  { name: 'right into a full column: stored, and said so', doneLimit: 1, keys: [' ', 'ArrowRight', ' '], routes: echo, columns: { todo: [2, 3], done: [1, 4] }, sent: [{ status_id: 2, positions: [1, 4], expected: [4] }], notice: `${saved}; "done" now holds 2 cards, over its limit of 1` },
  { name: 'right, then left: back in its column, which is sent', keys: [' ', 'ArrowRight', 'ArrowLeft', ' '], routes: echo, columns: { todo: [1, 2, 3], done: [4] }, sent: [{ status_id: 1, positions: [1, 2, 3], expected: [1, 2, 3] }], notice: saved },
  { name: 'up at the top and left at the edge move nothing', keys: [' ', 'ArrowUp', 'ArrowLeft', ' '], routes: echo, columns: { todo: [1, 2, 3], done: [4] }, sent: [] },
  { name: 'Escape puts every column back', keys: [' ', 'ArrowDown', 'ArrowRight', 'Escape'], routes: echo, columns: { todo: [1, 2, 3], done: [4] }, sent: [] },
  { name: 'a refused order says so and loads the list again', keys: [' ', 'ArrowDown', ' '], routes: refused, columns: { todo: [1, 2, 3], done: [4] }, sent: [{ status_id: 1, positions: [2, 1, 3], expected: [1, 2, 3] }], notice: 'The new order was not saved', reload: true },
]

describe('moves with the keyboard', () => {
  it.each(keyboard)('$name', async (c) => {
    const requests = fakeApi(c.routes)
    if (c.hide) useBoardStore().toggleProject(c.hide)
    done.wip_limit = c.doneLimit ?? null
    pressAll(1, c.keys)
    expect(moves.pickedId).toBeNull()
    await flushPromises()
    expect(columns()).toEqual(c.columns)
    expect(requests.filter((r) => r.method === 'POST').map((r) => r.body)).toEqual(c.sent)
    expect(requests.some((r) => r.url === '/api/issues?include=card')).toBe(Boolean(c.reload))
    expect(feedback.notice?.text ?? null).toBe(c.notice ?? null)
    expect(moves.held).toBe(false)
  })

  it('only Space picks a card up, and keys go to the picked card only', () => {
    const [first, second] = issues.issuesObj.todo
    expect(moves.press('ArrowDown', first, todo)).toBe(false)
    expect(moves.press(' ', first, todo)).toBe(true)
    expect(moves.pickedId).toBe(1)
    expect(moves.held).toBe(true)
    expect(moves.press('ArrowDown', second, todo)).toBe(false)
    expect(moves.press('a', first, todo)).toBe(false)
    expect(moves.press('Escape', first, todo)).toBe(true)
    expect(moves.held).toBe(false)
  })
})

describe('moves with the menu and undo', () => {
  it('"move to" sends the receiving column; undo sends every column the move touched, as it was', async () => {
    const requests = fakeApi(echo)
    const [, second] = issues.issuesObj.todo
    await moves.moveTo(second, todo, done)
    expect(columns()).toEqual({ todo: [1, 3], done: [4, 2] })
    expect(feedback.notice).toMatchObject({ text: saved, timeout: UNDO_FOR, action: { label: 'undo' } })
    await feedback.notice.action.run()
    expect(columns()).toEqual({ todo: [1, 2, 3], done: [4] })
    expect(requests.map((r) => r.body)).toEqual([
      { status_id: 2, positions: [4, 2], expected: [4] },
      { status_id: 1, positions: [1, 2, 3], expected: [1, 3] },
      { status_id: 2, positions: [4], expected: [4] },
    ])
    expect(moves.held).toBe(false)
  })

  // "move to" the top or the bottom of the other column, and a created
  // card put first (no undo offered for that).
  const placings = [
    { name: '"move to" the bottom', run: (list) => moves.moveTo(list[1], todo, done), columns: { todo: [1, 3], done: [4, 2] }, sent: [{ status_id: 2, positions: [4, 2], expected: [4] }], undo: true },
    { name: '"move to" the top', run: (list) => moves.moveTo(list[1], todo, done, { top: true }), columns: { todo: [1, 3], done: [2, 4] }, sent: [{ status_id: 2, positions: [2, 4], expected: [4] }], undo: true },
    { name: 'a new card put first', run: (list) => moves.placeFirst(todo, list[2]), columns: { todo: [3, 1, 2], done: [4] }, sent: [{ status_id: 1, positions: [3, 1, 2], expected: [1, 2, 3] }], undo: false },
  ]
  it.each(placings)('$name', async ({ run, columns: want, sent, undo }) => {
    const requests = fakeApi(echo)
    expect(await run(issues.issuesObj.todo)).toBe(true)
    expect(columns()).toEqual(want)
    expect(requests.map((r) => r.body)).toEqual(sent)
    expect(Boolean(feedback.notice?.action)).toBe(undo)
    expect(moves.held).toBe(false)
  })

  it('a drag across columns: the column that lost the card sends nothing, the receiving one its order', async () => {
    const requests = fakeApi(echo)
    const [first, second, third] = issues.issuesObj.todo
    const [fourth] = issues.issuesObj.done
    moves.dropped(done, { full: [fourth], shown: [fourth], after: [second, fourth], receives: true })
    moves.dropped(todo, { full: [first, second, third], shown: [first, second, third], after: [first, third], receives: false })
    await flushPromises()
    expect(columns()).toEqual({ todo: [1, 3], done: [2, 4] })
    expect(requests.map((r) => r.body)).toEqual([{ status_id: 2, positions: [2, 4], expected: [4] }])
    await feedback.notice.action.run()
    expect(requests.map((r) => r.body).slice(1)).toEqual([{ status_id: 2, positions: [4], expected: [2, 4] }, { status_id: 1, positions: [1, 2, 3], expected: [1, 3] }])
  })
})

describe('the announcement of a move', () => {
  // Each case: the move (of card 2 unless said), whether project 2 is
  // hidden (card 2 stays shown: it is the one moved), and the
  // announcement once the order was stored.
  const cases = [
    { name: '"move to" the bottom', run: ([, second]) => moves.moveTo(second, todo, done), says: 'i2 moved to done, position 2' },
    { name: '"move to" the top', run: ([, second]) => moves.moveTo(second, todo, done, { top: true }), says: 'i2 moved to done, position 1' },
    { name: 'the key ]: the same place in the next column', run: ([, second]) => moves.moveAcross(second, todo, 1), says: 'i2 moved to done, position 2' },
    { name: 'the key [ past the first column moves nothing', run: ([, second]) => moves.moveAcross(second, todo, -1), says: '' },
    { name: 'a keyboard drop', run: () => pressAll(1, [' ', 'ArrowDown', 'ArrowDown', ' ']), says: 'i1 moved to todo, position 3' },
    { name: 'a keyboard drop where it was picked up', run: () => pressAll(1, [' ', ' ']), says: '' },
    {
      name: 'a drag within the column',
      run: ([first, second, third]) => moves.dropped(todo, { full: [first, second, third], shown: [first, second, third], after: [second, first, third], receives: true, issue: second }),
      says: 'i2 moved to todo, position 1',
    },
    {
      name: 'a drag into another column',
      run: ([, second]) => moves.dropped(done, { full: issues.issuesObj.done, shown: issues.issuesObj.done, after: [...issues.issuesObj.done, second], receives: true, issue: second }),
      says: 'i2 moved to done, position 2',
    },
    { name: 'with a filter on, the position among the shown cards', hide: 2, run: () => pressAll(1, [' ', 'ArrowDown', ' ']), says: 'i1 moved to todo, position 2' },
    { name: 'a new card put first is no move', run: ([first]) => moves.placeFirst(todo, first), says: '' },
  ]
  it.each(cases)('$name', async ({ run, hide, says }) => {
    fakeApi(echo)
    if (hide) useBoardStore().toggleProject(hide)
    await run(issues.issuesObj.todo)
    await flushPromises()
    expect(feedback.announcement).toBe(says)
  })

  it('an order that was not stored is not announced', async () => {
    fakeApi(refused)
    await moves.moveTo(issues.issuesObj.todo[1], todo, done)
    await flushPromises()
    expect(feedback.announcement).toBe('')
  })
})

// A column past its limit is named only when a card came into it: "todo"
// (cards 1, 2, 3) may hold 2, "done" (card 4) as the case says.
describe('the notice of a column over its limit', () => {
  const over = (name, n, limit) => `${saved}; "${name}" now holds ${n} cards, over its limit of ${limit}`
  const cases = [
    { name: 'a reorder with the keyboard inside a column already over', run: () => pressAll(1, [' ', 'ArrowDown', ' ']), notice: saved },
    {
      name: 'a drag inside a column already over',
      run: ([first, second, third]) => moves.dropped(todo, { full: [first, second, third], shown: [first, second, third], after: [second, first, third], receives: true, issue: second }),
      notice: saved,
    },
    { name: 'a card taken out and back into a column already over', run: () => pressAll(1, [' ', 'ArrowRight', 'ArrowLeft', ' ']), notice: saved },
    { name: '"move to" a full column', doneLimit: 1, run: ([, second]) => moves.moveTo(second, todo, done), notice: over('done', 2, 1) },
    {
      name: 'a drag into a full column',
      doneLimit: 1,
      run: ([, second]) => moves.dropped(done, { full: issues.issuesObj.done, shown: issues.issuesObj.done, after: [...issues.issuesObj.done, second], receives: true, issue: second }),
      notice: over('done', 2, 1),
    },
    { name: 'a card into a column that then holds its limit', doneLimit: 2, run: ([, second]) => moves.moveTo(second, todo, done), notice: saved },
  ]
  it.each(cases)('$name', async ({ run, doneLimit, notice }) => {
    fakeApi(echo)
    todo.wip_limit = 2
    done.wip_limit = doneLimit ?? null
    try {
      await run(issues.issuesObj.todo)
      await flushPromises()
      expect(feedback.notice?.text).toBe(notice)
    } finally {
      todo.wip_limit = null
      done.wip_limit = null
    }
  })
})

describe('orders that were not stored', () => {
  const stored = [issue(3, 1, 0), issue(1, 1, 1), issue(2, 1, 2, 2), issue(4, 2, 0)]
  // Each case: the answer to the order (card 2 moved to "done") and to the
  // list's load, then the message and the columns shown.
  const cases = [
    {
      name: 'the column changed meanwhile (409)',
      order: fail(409, 'changed by someone else', [4]), load: ok(stored),
      notice: '"done" was changed by someone else meanwhile; your order was not saved', columns: { todo: [3, 1, 2], done: [4] },
    },
    {
      name: 'a refusal', order: { status: 500, body: 'no rows in result set\n' }, load: ok(stored),
      notice: 'The new order was not saved', columns: { todo: [3, 1, 2], done: [4] },
    },
    {
      name: 'the database down: the columns as they were, though the load fails too',
      order: fail(400, 'connection refused'), load: fail(400, 'connection refused'), routes: databaseDown,
      notice: UNREACHABLE, columns: { todo: [1, 2, 3], done: [4] },
    },
  ]
  it.each(cases)('$name: says so, puts the columns back and loads the list', async (c) => {
    const requests = fakeApi({ 'POST /api/issues/positions': c.order, 'GET /api/issues?include=card': c.load, ...c.routes })
    const [, second] = issues.issuesObj.todo
    await expect(moves.moveTo(second, todo, done)).resolves.toBe(false)
    expect(feedback.notice.text).toBe(c.notice)
    expect(feedback.notice.action).toBeNull()
    expect(columns()).toEqual(c.columns)
    expect(requests.filter((r) => r.url !== '/healthz').map((r) => `${r.method} ${r.url}`)).toEqual(['POST /api/issues/positions', 'GET /api/issues?include=card'])
    expect(moves.held).toBe(false)
  })

  it('an undo refused because a column changed meanwhile says so and loads the list', async () => {
    let refuse = false
    const requests = fakeApi({ 'POST /api/issues/positions': (r) => (refuse ? fail(409, 'changed by someone else', [1, 3]) : ok(r.body.positions)), 'GET /api/issues?include=card': ok(stored) })
    const [, second] = issues.issuesObj.todo
    await moves.moveTo(second, todo, done)
    refuse = true
    await feedback.notice.action.run()
    expect(feedback.notice.text).toBe('"todo" was changed by someone else meanwhile; your order was not saved')
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual(['POST /api/issues/positions', 'POST /api/issues/positions', 'GET /api/issues?include=card'])
    expect(columns()).toEqual({ todo: [3, 1, 2], done: [4] })
  })
})

describe('messages of actions that overlap', () => {
  it('a move answered after a later delete: "Issue deleted" stays, and no undo is offered', async () => {
    let answer
    fakeApi({
      'POST /api/issues/positions': (r) => new Promise((resolve) => { answer = () => resolve(ok(r.body.positions)) }),
      'DELETE /api/issues/3': ok(1),
    })
    const [, second, third] = issues.issuesObj.todo
    const moved = moves.moveTo(second, todo, done)
    const dialogs = useDialogsStore()
    dialogs.open('delete', { issue: third })
    await dialogs.removeIssue()
    expect(feedback.notice).toMatchObject({ text: 'Issue deleted', action: null })
    answer()
    await moved
    expect(feedback.notice).toMatchObject({ text: 'Issue deleted', action: null })
  })

  it('a move, then a delete: the delete\'s message replaces the undo', async () => {
    fakeApi({ ...echo, 'DELETE /api/issues/3': ok(1) })
    const [, second, third] = issues.issuesObj.todo
    await moves.moveTo(second, todo, done)
    expect(feedback.notice.action.label).toBe('undo')
    const dialogs = useDialogsStore()
    dialogs.open('delete', { issue: third })
    await dialogs.removeIssue()
    expect(feedback.notice).toMatchObject({ text: 'Issue deleted', action: null })
  })

  it('a refusal shows even after a later action began', async () => {
    let answer
    fakeApi({
      'POST /api/issues/positions': () => new Promise((resolve) => { answer = () => resolve({ status: 500, body: 'boom' }) }),
      'GET /api/issues?include=card': ok(issues.issues),
    })
    const [, second] = issues.issuesObj.todo
    const moved = moves.moveTo(second, todo, done)
    feedback.begin()
    await flushPromises()
    answer()
    await moved
    expect(feedback.notice.text).toBe('The new order was not saved')
  })
})

describe('the hold', () => {
  // Each case: steps, each with whether the board is held after it.
  const card = () => Object.values(issues.issuesObj).flat().find((i) => i.id === 1)
  const start = () => moves.startDrag()
  const end = () => moves.endDrag()
  const pick = () => moves.press(' ', card(), todo)
  const escape = () => moves.press('Escape', card(), todo)
  const holds = [
    { name: 'a drag', steps: [[start, true], [end, false]] },
    { name: 'a drag started twice ends once', steps: [[start, true], [start, true], [end, false], [end, false]] },
    { name: 'a drag and a picked card: until both end', steps: [[start, true], [pick, true], [end, true], [end, true], [escape, false]] },
    { name: 'a picked card dropped in place', steps: [[pick, true], [pick, false]] },
  ]
  it.each(holds)('$name', ({ steps }) => {
    expect(moves.held).toBe(false)
    for (const [step, held] of steps) {
      step()
      expect(moves.held).toBe(held)
    }
  })

  // A column drag (from, to): the drag's hold passes to the order's, which
  // lasts until its answer.
  const columnDrags = [
    { name: 'a column moved', from: 0, to: 1, sent: [{ positions: [2, 1] }], order: ['done', 'todo'] },
    { name: 'a column put back where it was', from: 1, to: 1, sent: [], order: ['todo', 'done'] },
  ]
  it.each(columnDrags)('$name', async ({ from, to, sent, order }) => {
    let answer
    const requests = fakeApi({ 'POST /api/statuses/positions': (r) => new Promise((resolve) => { answer = () => resolve(ok(r.body.positions)) }) })
    moves.startDrag()
    const stored = moves.moveColumn(from, to)
    await flushPromises()
    expect(moves.held).toBe(sent.length > 0)
    answer?.()
    await stored
    expect(moves.held).toBe(false)
    expect(requests.map((r) => r.body)).toEqual(sent)
    expect(useStatusesStore().statuses.map((s) => s.name)).toEqual(order)
  })
})
