import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, watchEffect } from 'vue'
import { useLiveStore, BATCH_MS, LIVE_HEADER, OPEN_WAIT_MS, RELOAD_OVER } from '@/stores/live'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'
import { useProjectsStore } from '@/stores/projects'
import { useMovesStore } from '@/stores/moves'
import { useDetailsStore } from '@/stores/details'
import { fail, fakeApi, freshApp, ok } from '@/testing/fakeApi'
import { fakeEvents, sse } from '@/testing/fakeEvents'
import { RETRY_FIRST, RETRY_MAX } from '@/api/events'

const todo = { id: 1, name: 'todo', description: '', position: 0 }
const done = { id: 2, name: 'done', description: '', position: 1 }
const web = { id: 1, name: 'Website', description: '', key: 'WEB' }
const issue = (id, status_id, position, name = `i${id}`) => ({ id, name, description: null, position, status_id, project_id: 1 })
const BEFORE = { statuses: [todo, done], projects: [web], issues: [issue(1, 1, 0), issue(2, 1, 1), issue(3, 2, 0)] }

let scope, events, live, moves, stores
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  window.localStorage.clear()
  freshApp()
  stores = { issues: useIssuesStore(), statuses: useStatusesStore(), projects: useProjectsStore() }
  stores.statuses.statuses = structuredClone(BEFORE.statuses)
  stores.projects.projects = structuredClone(BEFORE.projects)
  stores.issues.issues = structuredClone(BEFORE.issues)
  // The board regroups when the statuses or the list change, as the view does.
  scope = effectScope()
  scope.run(() => watchEffect(() => stores.issues.genIssuesObj(stores.statuses.statuses)))
  events = fakeEvents()
  live = useLiveStore()
  moves = useMovesStore()
})
afterEach(() => {
  live.stop()
  scope.stop()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

// Lets the batches run and their requests settle.
async function settle() {
  for (let k = 0; k < 6; k++) await vi.advanceTimersByTimeAsync(BATCH_MS)
  await nextTick()
}

async function open() {
  live.start({ fetch: events.fetch, wait: events.wait })
  await settle()
}

const columns = () => Object.fromEntries(Object.entries(stores.issues.issuesObj).map(([name, list]) => [name, list.map((i) => `${i.id}:${i.name}`)]))
const calls = (requests) => requests.map((r) => `${r.method} ${r.url}`).sort()

// Each case: events sent on the stream, the answers of the API, and the
// board after: its columns (id:name in order), the project names and the
// requests made.
const cases = [
  {
    name: 'an inserted issue joins its column at its position',
    send: [sse(1, 'issue', { op: 'insert', id: 4 }), sse(2, 'issue', { op: 'update', id: 2 })],
    routes: { 'GET /api/issues/4?include=card': ok(issue(4, 1, 1, 'new')), 'GET /api/issues/2?include=card': ok(issue(2, 1, 2)) },
    columns: { todo: ['1:i1', '4:new', '2:i2'], done: ['3:i3'] },
  },
  {
    name: 'a moved issue leaves one column and joins the other',
    send: [sse(1, 'issue', { op: 'update', id: 1 })],
    routes: { 'GET /api/issues/1?include=card': ok(issue(1, 2, 1)) },
    columns: { todo: ['2:i2'], done: ['3:i3', '1:i1'] },
  },
  {
    name: 'an edited issue shows its new name in place',
    send: [sse(1, 'issue', { op: 'update', id: 2 })],
    routes: { 'GET /api/issues/2?include=card': ok(issue(2, 1, 1, 'renamed')) },
    columns: { todo: ['1:i1', '2:renamed'], done: ['3:i3'] },
  },
  {
    name: 'a deleted issue leaves the board without a read',
    send: [sse(1, 'issue', { op: 'delete', id: 1 })],
    routes: {},
    columns: { todo: ['2:i2'], done: ['3:i3'] },
  },
  {
    name: 'an issue edited, then deleted, is not read',
    send: [sse(1, 'issue', { op: 'update', id: 1 }), sse(2, 'issue', { op: 'delete', id: 1 }), sse(3, 'issue', { op: 'update', id: 1 })],
    routes: {},
    columns: { todo: ['2:i2'], done: ['3:i3'] },
  },
  {
    name: 'an issue gone by the time it is read leaves the board',
    send: [sse(1, 'issue', { op: 'update', id: 1 })],
    routes: { 'GET /api/issues/1?include=card': fail(400, 'no rows in result set') },
    columns: { todo: ['2:i2'], done: ['3:i3'] },
  },
  {
    name: 'a burst for one issue reads it once',
    send: [sse(1, 'issue', { op: 'update', id: 3 }), sse(2, 'issue', { op: 'update', id: 3 }), sse(3, 'issue', { op: 'update', id: 3 })],
    routes: { 'GET /api/issues/3?include=card': ok(issue(3, 2, 0, 'last')) },
    columns: { todo: ['1:i1', '2:i2'], done: ['3:last'] },
  },
  {
    name: 'a reorder of a column (one event per row) applies the new order',
    send: [sse(1, 'issue', { op: 'update', id: 1 }) + sse(2, 'issue', { op: 'update', id: 2 })],
    routes: { 'GET /api/issues/1?include=card': ok(issue(1, 1, 1)), 'GET /api/issues/2?include=card': ok(issue(2, 1, 0)) },
    columns: { todo: ['2:i2', '1:i1'], done: ['3:i3'] },
  },
  {
    name: 'a new status becomes a column',
    send: [sse(1, 'status', { op: 'insert', id: 3 })],
    routes: { 'GET /api/statuses/3?include=limits': ok({ id: 3, name: 'later', description: '', position: 2 }) },
    columns: { todo: ['1:i1', '2:i2'], done: ['3:i3'], later: [] },
  },
  {
    name: 'a renamed and moved status',
    send: [sse(1, 'status', { op: 'update', id: 2 }), sse(2, 'status', { op: 'update', id: 1 })],
    routes: { 'GET /api/statuses/2?include=limits': ok({ ...done, name: 'finished', position: 0 }), 'GET /api/statuses/1?include=limits': ok({ ...todo, position: 1 }) },
    columns: { finished: ['3:i3'], todo: ['1:i1', '2:i2'] },
  },
  {
    name: 'a deleted status leaves the board',
    send: [sse(1, 'status', { op: 'delete', id: 2 })],
    routes: {},
    columns: { todo: ['1:i1', '2:i2'] },
  },
  {
    name: 'a status gone by the time it is read (404) leaves the board',
    send: [sse(1, 'status', { op: 'update', id: 2 })],
    routes: { 'GET /api/statuses/2?include=limits': fail(404, 'no rows in result set') },
    columns: { todo: ['1:i1', '2:i2'] },
  },
  {
    name: 'a deleted project leaves the list',
    send: [sse(1, 'project', { op: 'delete', id: 1 })],
    routes: {},
    projects: [],
  },
  {
    name: 'a renamed project',
    send: [sse(1, 'project', { op: 'update', id: 1 })],
    routes: { 'GET /api/projects/1': ok({ ...web, name: 'Site' }) },
    projects: ['Site'],
  },
  {
    name: 'a new project',
    send: [sse(1, 'project', { op: 'insert', id: 2 })],
    routes: { 'GET /api/projects/2': ok({ id: 2, name: 'App', description: '', key: 'APP' }) },
    projects: ['Website', 'App'],
  },
  {
    name: 'a failed read loads that list again',
    send: [sse(1, 'issue', { op: 'update', id: 1 })],
    routes: { 'GET /api/issues/1?include=card': { status: 500, body: 'boom' }, 'GET /api/issues?include=card': ok([issue(1, 2, 0)]) },
    columns: { todo: [], done: ['1:i1'] },
  },
  {
    name: `more than ${RELOAD_OVER} issues load the list once`,
    send: [Array.from({ length: RELOAD_OVER + 1 }, (_, k) => sse(k + 1, 'issue', { op: 'update', id: k + 1 })).join('')],
    routes: { 'GET /api/issues?include=card': ok([issue(2, 2, 0)]) },
    columns: { todo: [], done: ['2:i2'] },
  },
  {
    name: 'a reset loads the three lists',
    send: ['event: reset\ndata: {}\n\n'],
    routes: { 'GET /api/issues?include=card': ok([issue(1, 1, 0)]), 'GET /api/statuses?include=limits': ok([todo]), 'GET /api/projects': ok([]) },
    columns: { todo: ['1:i1'] },
    projects: [],
  },
  {
    name: 'unknown events and malformed data are ignored',
    send: [sse(1, 'comment', { op: 'insert', id: 1 }), sse(2, 'issue', 'not json'), sse(3, 'issue', { op: 'update', id: 'x' }), ': keep-alive\n\n'],
    routes: {},
  },
]

describe('events applied to the board', () => {
  it.each(cases)('$name', async (c) => {
    const requests = fakeApi(c.routes)
    await open()
    expect(live.state).toBe('online')
    for (const text of c.send) events.send(text)
    await settle()
    expect(columns()).toEqual(c.columns ?? { todo: ['1:i1', '2:i2'], done: ['3:i3'] })
    expect(stores.projects.projects.map((p) => p.name)).toEqual(c.projects ?? ['Website'])
    expect(calls(requests)).toEqual(Object.keys(c.routes).sort())
    for (const r of requests.filter((r) => /\/\d+$/.test(r.url))) expect(r.headers[LIVE_HEADER]).toBe('1')
  })

  it('touches only the columns involved, and the list in place', async () => {
    fakeApi({ 'GET /api/issues/1?include=card': ok(issue(1, 1, 0, 'x')) })
    await open()
    const list = stores.issues.issues
    const untouched = stores.issues.issuesObj.done
    const revision = stores.issues.revision
    events.send(sse(1, 'issue', { op: 'update', id: 1 }))
    await settle()
    expect(stores.issues.issues).toBe(list)
    expect(stores.issues.issuesObj.done).toBe(untouched)
    expect(stores.issues.issuesObj.todo[0].name).toBe('x')
    expect(stores.issues.revision).toBe(revision + 1)
  })
})

// The open details of a card read their lists again on an update of it,
// though nothing the card shows changed (a comment edited).
describe('events and the open details', () => {
  const LISTS = (id) => ({
    [`GET /api/issues/${id}/comments`]: ok([]),
    [`GET /api/issues/${id}/checklist`]: ok([]),
    [`GET /api/issues/${id}/attachments`]: ok([]),
  })
  const cases = [
    { name: 'an update of the open card reads its lists again', send: [sse(1, 'issue', { op: 'update', id: 2 })], reads: 2 },
    { name: 'an update of another card does not', send: [sse(1, 'issue', { op: 'update', id: 1 })], reads: 1 },
    { name: 'a reset does', send: ['event: reset\ndata: {}\n\n'], reads: 2 },
  ]
  it.each(cases)('$name', async ({ send, reads }) => {
    const requests = fakeApi({
      ...LISTS(2),
      'GET /api/issues/1?include=card': ok(issue(1, 1, 0)),
      'GET /api/issues/2?include=card': ok(issue(2, 1, 1)),
      'GET /api/issues?include=card': ok(BEFORE.issues),
      'GET /api/statuses?include=limits': ok(BEFORE.statuses),
      'GET /api/projects': ok(BEFORE.projects),
    })
    await open()
    useDetailsStore().open(2)
    await settle()
    for (const text of send) events.send(text)
    for (let k = 0; k < 4; k++) await settle()
    expect(requests.filter((r) => r.url === '/api/issues/2/comments')).toHaveLength(reads)
  })
})

// Each case: how the page holds the board while an event arrives.
const holds = [
  { name: 'a drag', take: () => { moves.startDrag(); return moves.endDrag } },
  {
    name: 'a card picked up with the keyboard',
    take: () => {
      const [card] = stores.issues.issuesObj.todo.slice(1)
      moves.press(' ', card, todo)
      return () => moves.press('Escape', card, todo)
    },
  },
]

describe('the held board', () => {
  it.each(holds)('$name: events wait for the release', async ({ take }) => {
    const requests = fakeApi({ 'GET /api/issues/2?include=card': ok(issue(2, 2, 1)) })
    await open()
    const release = take()
    events.send(sse(1, 'issue', { op: 'update', id: 2 }))
    await settle()
    expect(requests).toEqual([])
    expect(columns()).toEqual({ todo: ['1:i1', '2:i2'], done: ['3:i3'] })
    release()
    await settle()
    expect(calls(requests)).toEqual(['GET /api/issues/2?include=card'])
    expect(columns()).toEqual({ todo: ['1:i1'], done: ['3:i3', '2:i2'] })
  })

  it('two holds (a drag and a picked card): applied after the last release', async () => {
    const requests = fakeApi({ 'GET /api/issues/1?include=card': ok(issue(1, 1, 0)) })
    await open()
    const [card] = stores.issues.issuesObj.todo
    moves.startDrag()
    moves.press(' ', card, todo)
    events.send(sse(1, 'issue', { op: 'update', id: 1 }))
    moves.endDrag()
    moves.endDrag()
    await settle()
    expect(requests).toEqual([])
    moves.press('Escape', card, todo)
    await settle()
    expect(calls(requests)).toEqual(['GET /api/issues/1?include=card'])
  })
})

describe('the connection', () => {
  // With the projects, each one's labels are loaded (a board without accounts has no people to load).
  const LOADS = ['GET /api/issues?include=card', 'GET /api/projects', 'GET /api/projects/1/labels', 'GET /api/statuses?include=limits']
  const lists = { 'GET /api/issues?include=card': ok(BEFORE.issues), 'GET /api/statuses?include=limits': ok(BEFORE.statuses), 'GET /api/projects': ok(BEFORE.projects) }

  it('is offline while down, backs off, and loads the lists once when back', async () => {
    const requests = fakeApi(lists)
    events.down = true
    await open()
    expect(live.state).toBe('offline')
    const delays = []
    for (let k = 0; k < 6; k++) {
      delays.push(events.waits[0].ms)
      events.next()
      await settle()
    }
    expect(delays).toEqual([RETRY_FIRST, 2000, 4000, 8000, RETRY_MAX, RETRY_MAX])
    expect(requests).toEqual([])
    events.down = false
    events.next()
    await settle()
    expect(live.state).toBe('online')
    expect(calls(requests)).toEqual(LOADS)
  })

  it('reconnects after the stream ends with the last id, and resets the back-off', async () => {
    const requests = fakeApi({ ...lists, 'GET /api/issues/1?include=card': ok(issue(1, 1, 0)) })
    window.localStorage.setItem('access_token', 'tok')
    await open()
    events.send(sse(41, 'issue', { op: 'update', id: 1 }))
    events.stream.end()
    await settle()
    expect(live.state).toBe('offline')
    expect(events.waits.map((w) => w.ms)).toEqual([RETRY_FIRST])
    events.next()
    await settle()
    expect(live.state).toBe('online')
    expect(events.requests.map((r) => r.headers)).toEqual([
      { Accept: 'text/event-stream', Authorization: 'tok' },
      { Accept: 'text/event-stream', Authorization: 'tok', 'Last-Event-ID': '41' },
    ])
    expect(calls(requests)).toEqual([...LOADS, 'GET /api/issues/1?include=card'].sort())
  })

  it('a broken stream counts as an end', async () => {
    fakeApi(lists)
    await open()
    events.stream.fail()
    await settle()
    expect(live.state).toBe('offline')
    expect(events.waits).toHaveLength(1)
  })

  const absent = [
    { name: '404', answer: { status: 404, type: 'text/plain' } },
    { name: '405', answer: { status: 405, type: 'text/plain' } },
    { name: 'another content type', answer: { status: 200, type: 'text/html; charset=utf-8' } },
  ]
  it.each(absent)('a server without the stream ($name): no retries, not offline', async ({ answer }) => {
    fakeApi()
    events.answer = answer
    await open()
    expect(live.state).toBe('absent')
    expect(events.waits).toEqual([])
    expect(events.requests).toHaveLength(1)
    expect(events.stream.cancelled).toBe(true)
  })

  const refused = [
    { name: '500', answer: { status: 500, type: 'text/plain' } },
    { name: '503, the server\'s cap of streams reached', answer: { status: 503, type: 'application/json' } },
  ]
  it.each(refused)('a refused stream ($name) is offline and retried with the back-off', async ({ answer }) => {
    fakeApi()
    events.answer = answer
    await open()
    expect(live.state).toBe('offline')
    expect(events.waits.map((w) => w.ms)).toEqual([RETRY_FIRST])
    events.next()
    await settle()
    expect(live.state).toBe('offline')
    expect(events.waits.map((w) => w.ms)).toEqual([2000])
    expect(events.requests).toHaveLength(2)
  })
})

describe('opened()', () => {
  // When opened() resolves, for a stream that answers at once, fails,
  // is not served, or never answers; and without a stream at all.
  const cases = [
    { name: 'a stream that opens', setup: () => {}, state: 'online' },
    { name: 'a server that cannot be reached', setup: () => { events.down = true }, state: 'offline' },
    { name: 'a server without the stream', setup: () => { events.answer = { status: 404, type: 'text/plain' } }, state: 'absent' },
  ]
  it.each(cases)('$name: once the stream has answered', async ({ setup, state }) => {
    fakeApi()
    setup()
    let done = false
    live.start({ fetch: events.fetch, wait: events.wait })
    live.opened().then(() => { done = true })
    await vi.advanceTimersByTimeAsync(0)
    expect(live.state).toBe(state)
    expect(done).toBe(true)
  })

  it('a stream that does not answer: after OPEN_WAIT_MS, not before', async () => {
    let done = false
    live.start({ fetch: () => new Promise(() => {}), wait: events.wait })
    live.opened().then(() => { done = true })
    await vi.advanceTimersByTimeAsync(OPEN_WAIT_MS - 1)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
    expect(live.state).toBe('idle')
  })

  it('never started: at once', async () => {
    let done = false
    live.opened().then(() => { done = true })
    await vi.advanceTimersByTimeAsync(0)
    expect(done).toBe(true)
  })
})
