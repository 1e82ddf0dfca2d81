import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { useProjectsStore } from '@/stores/projects'
import { useStatusesStore } from '@/stores/statuses'
import { useIssuesStore } from '@/stores/issues'
import { fail, fakeApi, freshApp, ok } from '@/testing/fakeApi'

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  freshApp()
})
afterEach(() => vi.restoreAllMocks())

const web = { id: 1, name: 'Website', description: 'site', key: 'WEB' }
const app = { id: 2, name: 'App', description: null, key: 'APP' }
const todo = { id: 1, name: 'todo', description: '', position: 0 }
const done = { id: 2, name: 'done', description: 'finished', position: 1 }
const issue = (id, status_id, position) => ({ id, name: `i${id}`, description: null, position, status_id, project_id: 1 })

const stores = {
  projects: () => useProjectsStore(),
  statuses: () => useStatusesStore(),
  issues: () => useIssuesStore(),
}

// Each case: the store, its state before, the action with its arguments,
// the request it must send, the answer, and then either the state after or
// the message raised (with the state unchanged).
const cases = [
  {
    name: 'projects findAll replaces the list',
    store: 'projects', member: 'projects', before: [app], action: 'findAll', args: [],
    request: 'GET /api/projects', answer: ok([web, app]), after: [web, app],
  },
  {
    name: 'projects findAll with an empty list',
    store: 'projects', member: 'projects', before: [app], action: 'findAll', args: [],
    request: 'GET /api/projects', answer: ok([]), after: [],
  },
  {
    name: 'projects findAll without a payload',
    store: 'projects', member: 'projects', before: [app], action: 'findAll', args: [],
    request: 'GET /api/projects', answer: fail(400, 'boom'), raises: 'no found',
  },
  {
    name: 'projects create sends name and description only and appends',
    store: 'projects', member: 'projects', before: [web], action: 'create', args: [{ name: 'App', description: 'x', key: 'K', id: 9 }],
    request: 'POST /api/projects', body: { name: 'App', description: 'x' }, answer: { status: 201, body: { status: 'Success', message: null, data: app } }, after: [web, app],
  },
  {
    name: 'projects create of an empty form sends the empty object',
    store: 'projects', member: 'projects', before: [], action: 'create', args: [{ name: undefined, description: undefined }],
    request: 'POST /api/projects', body: {}, answer: fail(400, 'bad'), raises: 'no found',
  },
  {
    name: 'projects update replaces the entry in place',
    store: 'projects', member: 'projects', before: [web, app], action: 'update', args: [1, { ...web, name: 'Web' }],
    request: 'PUT /api/projects/1', body: { name: 'Web', description: 'site' }, answer: ok({ ...web, name: 'Web' }), after: [{ ...web, name: 'Web' }, app],
  },
  {
    name: 'projects update without a payload',
    store: 'projects', member: 'projects', before: [web, app], action: 'update', args: [1, web],
    request: 'PUT /api/projects/1', answer: { network: 'ECONNABORTED' }, raises: 'no found',
  },
  {
    name: 'projects remove takes the entry out',
    store: 'projects', member: 'projects', before: [web, app], action: 'remove', args: [1],
    request: 'DELETE /api/projects/1', answer: ok(1), after: [app],
  },
  {
    name: 'projects remove without a payload',
    store: 'projects', member: 'projects', before: [web, app], action: 'remove', args: [1],
    request: 'DELETE /api/projects/1', answer: fail(400, 'project not found'), raises: 'no found',
  },
  {
    name: 'projects remove answered 0 counts as no payload',
    store: 'projects', member: 'projects', before: [web, app], action: 'remove', args: [1],
    request: 'DELETE /api/projects/1', answer: ok(0), raises: 'no found',
  },
  {
    name: 'statuses findAll replaces the list',
    store: 'statuses', member: 'statuses', before: [], action: 'findAll', args: [],
    request: 'GET /api/statuses?include=limits', answer: ok([todo]), after: [todo],
  },
  {
    name: 'statuses findAll with an empty list',
    store: 'statuses', member: 'statuses', before: [todo], action: 'findAll', args: [],
    request: 'GET /api/statuses?include=limits', answer: ok([]), after: [],
  },
  {
    name: 'statuses findAll with null data',
    store: 'statuses', member: 'statuses', before: [todo], action: 'findAll', args: [],
    request: 'GET /api/statuses?include=limits', answer: ok(null), raises: 'no found',
  },
  {
    name: 'issues findAll replaces the list',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0)], action: 'findAll', args: [],
    request: 'GET /api/issues?include=card', answer: ok([issue(2, 1, 0), issue(3, 1, 1)]), after: [issue(2, 1, 0), issue(3, 1, 1)],
  },
  {
    name: 'issues findAll without a payload',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0)], action: 'findAll', args: [],
    request: 'GET /api/issues?include=card', answer: { status: 401, body: '' }, raises: 'No issues found.',
  },
  {
    name: 'issues create sends the record and appends',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0)], action: 'create', args: [{ name: 'i2', description: 'd', status_id: 1, project_id: 1 }],
    request: 'POST /api/issues', body: { name: 'i2', description: 'd', status_id: 1, project_id: 1 }, answer: ok(issue(2, 1, 0)), after: [issue(1, 1, 0), issue(2, 1, 0)],
  },
  {
    name: 'issues create without a payload does nothing',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0)], action: 'create', args: [{ name: 'i2' }],
    request: 'POST /api/issues', answer: fail(400, 'bad'), after: [issue(1, 1, 0)],
  },
  {
    name: 'issues updatePositions stores the confirmed status and positions',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0), issue(2, 1, 1), issue(3, 2, 0)], action: 'updatePositions', args: [{ status_id: 2, positions: [2, 3] }],
    request: 'POST /api/issues/positions', body: { status_id: 2, positions: [2, 3] }, answer: ok([2, 3]), resolves: [2, 3],
    after: [issue(1, 1, 0), issue(2, 2, 0), issue(3, 2, 1)],
  },
  {
    name: 'issues updatePositions with an id twice keeps the later index',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0), issue(2, 1, 1)], action: 'updatePositions', args: [{ status_id: 1, positions: [1, 2, 1] }],
    request: 'POST /api/issues/positions', body: { status_id: 1, positions: [1, 2, 1] }, answer: ok([1, 2, 1]), resolves: [1, 2, 1],
    after: [issue(1, 1, 2), issue(2, 1, 1)],
  },
  {
    name: 'issues updatePositions without a payload changes nothing',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0), issue(2, 1, 1)], action: 'updatePositions', args: [{ status_id: 2, positions: [2, 1] }],
    request: 'POST /api/issues/positions', answer: { status: 500, body: 'no rows in result set\n' }, resolves: undefined,
    after: [issue(1, 1, 0), issue(2, 1, 1)],
  },
  {
    name: 'issues update sends the changes and replaces the issue in place',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0), issue(2, 1, 1)], action: 'update', args: [2, { name: 'new' }],
    request: 'PUT /api/issues/2', body: { name: 'new' }, answer: ok({ ...issue(2, 1, 1), name: 'new' }), after: [issue(1, 1, 0), { ...issue(2, 1, 1), name: 'new' }],
  },
  {
    name: 'issues update refused changes nothing',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0)], action: 'update', args: [1, { project_id: 9 }],
    request: 'PUT /api/issues/1', answer: fail(400, 'project not found'), resolves: undefined, after: [issue(1, 1, 0)],
  },
  {
    name: 'issues remove takes the issue out',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0), issue(2, 1, 1)], action: 'remove', args: [1],
    request: 'DELETE /api/issues/1', answer: ok(1), resolves: true, after: [issue(2, 1, 1)],
  },
  {
    name: 'issues remove refused keeps the issue',
    store: 'issues', member: 'issues', before: [issue(1, 1, 0)], action: 'remove', args: [1],
    request: 'DELETE /api/issues/1', answer: fail(400, 'issue not found'), resolves: false, after: [issue(1, 1, 0)],
  },
  {
    name: 'statuses create appends the created status',
    store: 'statuses', member: 'statuses', before: [todo], action: 'create', args: [{ name: 'done', description: '', id: 7 }],
    request: 'POST /api/statuses', body: { name: 'done', description: '' }, answer: ok(done), resolves: done, after: [todo, done],
  },
  {
    name: 'statuses update replaces the status',
    store: 'statuses', member: 'statuses', before: [todo, done], action: 'update', args: [1, { name: 'next' }],
    request: 'PUT /api/statuses/1', body: { name: 'next' }, answer: ok({ ...todo, name: 'next' }), after: [{ ...todo, name: 'next' }, done],
  },
  {
    name: 'statuses remove takes the status out',
    store: 'statuses', member: 'statuses', before: [todo, done], action: 'remove', args: [1],
    request: 'DELETE /api/statuses/1', answer: ok(1), after: [done],
  },
  {
    name: 'statuses remove refused keeps the list',
    store: 'statuses', member: 'statuses', before: [todo, done], action: 'remove', args: [1],
    request: 'DELETE /api/statuses/1', answer: fail(400, 'violates foreign key constraint'), resolves: undefined, after: [todo, done],
  },
  {
    name: 'statuses reorder stores the order and the positions',
    store: 'statuses', member: 'statuses', before: [todo, done], action: 'reorder', args: [[2, 1]],
    request: 'POST /api/statuses/positions', body: { positions: [2, 1] }, answer: ok([2, 1]), after: [{ ...done, position: 0 }, { ...todo, position: 1 }],
  },
  {
    name: 'statuses reorder refused keeps the order',
    store: 'statuses', member: 'statuses', before: [todo, done], action: 'reorder', args: [[2, 2]],
    request: 'POST /api/statuses/positions', answer: fail(400, 'listed twice'), resolves: undefined, after: [todo, done],
  },
]

describe('store actions', () => {
  it.each(cases)('$name', async (c) => {
    const requests = fakeApi({ [c.request]: c.answer })
    const store = stores[c.store]()
    store[c.member] = structuredClone(c.before)
    const result = store[c.action](...c.args)
    if (c.raises) {
      await expect(result).rejects.toThrow(c.raises)
      expect(store[c.member]).toEqual(c.before)
    } else {
      const value = await result
      if ('resolves' in c) expect(value).toEqual(c.resolves)
      expect(store[c.member]).toEqual(c.after)
    }
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual([c.request])
    if (c.body) expect(requests[0].body).toEqual(c.body)
  })

  it('console output: issue findAll writes no payload line on failure', async () => {
    fakeApi({ 'GET /api/issues?include=card': fail(400, 'x') })
    await expect(useIssuesStore().findAll()).rejects.toThrow('No issues found.')
    expect(console.log.mock.calls.filter(([v]) => typeof v !== 'string')).toEqual([])
  })

  // A page left open must not keep every list it loaded: the console line
  // of a load names the count of records, never the records.
  const loads = [
    { name: 'issues', route: 'GET /api/issues?include=card', list: [issue(1, 1, 0), issue(2, 1, 1)], line: 'issues: 2 loaded' },
    { name: 'statuses', route: 'GET /api/statuses?include=limits', list: [todo], line: 'statuses: 1 loaded' },
    { name: 'projects', route: 'GET /api/projects', list: [web, app], line: 'projects: 2 loaded' },
  ]
  it.each(loads)('console output: $name findAll writes "$line" only', async ({ name, route, list, line }) => {
    fakeApi({ [route]: ok(list) })
    await stores[name]().findAll()
    expect(console.log.mock.calls.filter(([v]) => !String(v).startsWith('/api/'))).toEqual([[line]])
  })

  it('console output: status findAll writes the missing payload', async () => {
    fakeApi({ 'GET /api/statuses?include=limits': ok(null) })
    await expect(useStatusesStore().findAll()).rejects.toThrow('no found')
    expect(console.log.mock.calls.at(-1)).toEqual([null])
  })
})

describe('genIssuesObj', () => {
  const A = { id: 1, name: 'A' }
  const B = { id: 2, name: 'B' }
  const A2 = { id: 3, name: 'A' }
  const cases = [
    {
      name: 'groups by status, in list order',
      statuses: [A, B], issues: [issue(1, 2, 0), issue(2, 1, 0), issue(3, 2, 0)], want: { A: [2], B: [1, 3] },
    },
    { name: 'no statuses give the empty map', statuses: [], issues: [issue(1, 1, 0)], want: {} },
    { name: 'a status without issues gets an empty list', statuses: [A, B], issues: [issue(1, 1, 0)], want: { A: [1], B: [] } },
    {
      name: 'a later status of the same name replaces the earlier one',
      statuses: [A, B, A2], issues: [issue(1, 1, 0), issue(2, 3, 0), issue(3, 3, 1)], want: { A: [2, 3], B: [] },
    },
    {
      name: 'names of built-in members are ordinary keys',
      statuses: [{ id: 1, name: '__proto__' }, { id: 2, name: 'constructor' }], issues: [issue(1, 2, 0), issue(2, 1, 0)], want: { ['__proto__']: [2], constructor: [1] },
    },
    { name: 'issues of unknown statuses are left out', statuses: [A], issues: [issue(1, 9, 0), issue(2, 1, 0)], want: { A: [2] } },
    {
      name: 'each list is sorted by position',
      statuses: [A, B], issues: [issue(1, 1, 2), issue(2, 1, 0), issue(3, 1, 1), issue(4, 2, 5), issue(5, 2, 0)], want: { A: [2, 3, 1], B: [5, 4] },
    },
    {
      name: 'equal positions keep the order of the issue list',
      statuses: [A], issues: [issue(4, 1, 1), issue(2, 1, 0), issue(1, 1, 1), issue(3, 1, 0)], want: { A: [2, 3, 4, 1] },
    },
  ]
  it.each(cases)('$name', ({ statuses, issues, want }) => {
    const store = useIssuesStore()
    store.issues = issues
    store.genIssuesObj(statuses)
    const ids = Object.fromEntries(Object.entries(store.issuesObj).map(([k, v]) => [k, v.map((i) => i.id)]))
    expect(ids).toEqual(want)
    expect(Object.keys(store.issuesObj)).toEqual(Object.keys(want))
  })

  it('lists hold the very records of the issue list', () => {
    const store = useIssuesStore()
    store.issues = [issue(1, 1, 0)]
    store.genIssuesObj([{ id: 1, name: 'A' }])
    expect(store.issuesObj.A[0]).toBe(store.issues[0])
    expect(store.issuesObj.A).not.toBe(store.issues)
  })
})

describe('merge', () => {
  const statuses = [{ id: 1, name: 'A' }, { id: 2, name: 'B' }]
  const ids = (store) => Object.fromEntries(Object.entries(store.issuesObj).map(([k, v]) => [k, v.map((i) => i.id)]))

  it('the echo of a drop that put a reactive copy into a column leaves each card once', () => {
    const store = useIssuesStore()
    store.issues = [issue(1, 1, 0), issue(2, 1, 1), issue(3, 2, 0)]
    store.genIssuesObj(statuses)
    const [a, b, c] = store.issues
    // The drag-and-drop container hands over the dragged record as a proxy.
    store.setColumn('B', [reactive(b), c])
    store.setColumn('A', [a])
    expect(store.issuesObj.B[0]).toBe(b)
    b.status_id = 2
    b.position = 0
    c.position = 1
    store.merge([{ ...b }, { ...c }], [], statuses)
    expect(ids(store)).toEqual({ A: [1], B: [2, 3] })
    store.merge([{ ...b }, { ...c }], [], statuses)
    expect(ids(store)).toEqual({ A: [1], B: [2, 3] })
  })

  it('a card ends in the column and place the server stored, once', () => {
    const store = useIssuesStore()
    store.issues = [issue(1, 1, 0), issue(2, 1, 1), issue(3, 2, 0)]
    store.genIssuesObj(statuses)
    // A stale column that still lists a card of another status, and a copy.
    store.setColumn('B', [store.issues[2], { ...store.issues[1] }, store.issues[1]])
    store.merge([{ ...store.issues[1], status_id: 2, position: 0 }, { ...store.issues[2], position: 1 }], [], statuses)
    expect(ids(store)).toEqual({ A: [1], B: [2, 3] })
    store.merge([{ ...store.issues[1], status_id: 1, position: 5 }], [], statuses)
    expect(ids(store)).toEqual({ A: [1, 2], B: [3] })
  })
})
