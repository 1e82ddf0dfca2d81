import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { useDialogsStore } from '@/stores/dialogs'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'
import { useProjectsStore } from '@/stores/projects'
import { useBoardStore } from '@/stores/board'
import { useFeedbackStore } from '@/stores/feedback'
import { fail, fakeApi, freshApp, ok } from '@/testing/fakeApi'

const todo = { id: 1, name: 'todo', description: '', position: 0 }
const done = { id: 2, name: 'done', description: null, position: 1 }
const web = { id: 1, name: 'Website', description: '', key: 'WEB' }
const app = { id: 2, name: 'App', description: '', key: 'APP' }
const card = { id: 7, name: 'Login', description: null, position: 0, status_id: 1, project_id: 1 }

let dialogs
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  window.localStorage.clear()
  freshApp()
  useProjectsStore().projects = [web, app]
  useStatusesStore().statuses = [todo, done]
  useIssuesStore().issues = [card, { ...card, id: 8 }]
  dialogs = useDialogsStore()
})
afterEach(() => vi.restoreAllMocks())

// Each case: the dialog opened (kind, record), the fields typed, the button
// pressed (with its arguments), the answers; then the requests sent, the
// dialog open after (or null), the message shown, the project chosen last,
// the column being renamed and the column being added.
const read = (record, version = '"v1"') => ({ ...ok(record), headers: { etag: version } })
const cases = [
  {
    name: 'edit, unchanged: reads the issue, then closes without a change',
    open: ['edit', { issue: card }], action: 'saveIssue', routes: { 'GET /api/issues/7': read(card) },
    sent: [['GET /api/issues/7', undefined]], kind: null,
  },
  {
    name: 'edit sends only what changed, expecting the version read, and remembers the project',
    open: ['edit', { issue: card }], typed: { name: 'Log in', project_id: 2 }, action: 'saveIssue',
    routes: { 'GET /api/issues/7': read(card), 'PUT /api/issues/7': ok({ ...card, name: 'Log in', project_id: 2 }) },
    sent: [['GET /api/issues/7', undefined], ['PUT /api/issues/7', { name: 'Log in', project_id: 2 }, '"v1"']], kind: null, chosen: 2,
  },
  {
    name: 'edit compares with the issue as read, not as the page had it',
    open: ['edit', { issue: card }], typed: { name: 'Log in' }, action: 'saveIssue',
    routes: { 'GET /api/issues/7': read({ ...card, description: 'theirs' }), 'PUT /api/issues/7': ok({ ...card, name: 'Log in', description: 'theirs' }) },
    sent: [['GET /api/issues/7', undefined], ['PUT /api/issues/7', { name: 'Log in' }, '"v1"']], kind: null,
  },
  {
    name: 'edit of an issue that cannot be read sends without a version',
    open: ['edit', { issue: card }], typed: { description: 'x' }, action: 'saveIssue',
    routes: { 'GET /api/issues/7': ok(card), 'PUT /api/issues/7': ok({ ...card, description: 'x' }) },
    sent: [['GET /api/issues/7', undefined], ['PUT /api/issues/7', { description: 'x' }]], kind: null,
  },
  {
    name: 'a refused edit keeps the dialog and shows why',
    open: ['edit', { issue: card }], typed: { description: 'x' }, action: 'saveIssue',
    routes: { 'GET /api/issues/7': read(card), 'PUT /api/issues/7': fail(400, 'issue not found') },
    sent: [['GET /api/issues/7', undefined], ['PUT /api/issues/7', { description: 'x' }, '"v1"']], kind: 'edit', notice: 'issue not found',
  },
  {
    name: 'edit sends the assignees chosen after the card\'s own fields, and closes',
    open: ['edit', { issue: card }], typed: { name: 'Log in' }, assign: [3, 4], action: 'saveIssue',
    routes: { 'GET /api/issues/7': read(card), 'PUT /api/issues/7': ok({ ...card, name: 'Log in' }), 'PUT /api/issues/7/assignees': ok({ ...card, name: 'Log in', assignee_ids: [3, 4] }) },
    sent: [['GET /api/issues/7', undefined], ['PUT /api/issues/7', { name: 'Log in' }, '"v1"'], ['PUT /api/issues/7/assignees', { account_ids: [3, 4] }]], kind: null,
  },
  {
    name: 'edit with only the assignees changed sends only them',
    open: ['edit', { issue: { ...card, assignee_ids: [3] } }], assign: [], action: 'saveIssue',
    routes: { 'GET /api/issues/7': read(card), 'PUT /api/issues/7/assignees': ok(card) },
    sent: [['GET /api/issues/7', undefined], ['PUT /api/issues/7/assignees', { account_ids: [] }]], kind: null,
  },
  {
    name: 'edit with the same assignees in another order sends none',
    open: ['edit', { issue: { ...card, assignee_ids: [3, 4] } }], assign: [4, 3], action: 'saveIssue',
    routes: { 'GET /api/issues/7': read(card) },
    sent: [['GET /api/issues/7', undefined]], kind: null,
  },
  {
    name: 'refused assignees keep the dialog and show why',
    open: ['edit', { issue: card }], assign: [9], action: 'saveIssue',
    routes: { 'GET /api/issues/7': read(card), 'PUT /api/issues/7/assignees': fail(400, 'account_ids: no account 9') },
    sent: [['GET /api/issues/7', undefined], ['PUT /api/issues/7/assignees', { account_ids: [9] }]], kind: 'edit', notice: 'account_ids: no account 9',
  },
  {
    name: 'deleting an issue says so',
    open: ['delete', { issue: card }], action: 'removeIssue', routes: { 'DELETE /api/issues/7': ok(1) },
    sent: [['DELETE /api/issues/7', undefined]], kind: null, notice: 'Issue deleted',
  },
  {
    name: 'a refused delete keeps the dialog and shows why',
    open: ['delete', { issue: card }], action: 'removeIssue', routes: { 'DELETE /api/issues/7': fail(400, 'issue not found') },
    sent: [['DELETE /api/issues/7', undefined]], kind: 'delete', notice: 'issue not found',
  },
  {
    name: 'a column that holds cards is refused with their count',
    open: ['column', { status: todo }], action: 'removeColumn', routes: { 'DELETE /api/statuses/1': fail(400, 'violates foreign key constraint') },
    sent: [['DELETE /api/statuses/1', undefined]], kind: null, notice: 'This column still holds 2 issues',
  },
  {
    name: 'a refused deletion of a column without cards shows the server\'s text',
    open: ['column', { status: done }], action: 'removeColumn', routes: { 'DELETE /api/statuses/2': fail(400, 'status not found') },
    sent: [['DELETE /api/statuses/2', undefined]], kind: null, notice: 'status not found',
  },
  {
    name: 'a new project is created and chosen',
    open: ['project'], typed: { name: 'Shop', description: 'store' }, action: 'saveProject',
    routes: { 'POST /api/projects': ok({ id: 3, name: 'Shop', description: 'store', key: 'SHO' }) },
    sent: [['POST /api/projects', { name: 'Shop', description: 'store' }]], kind: null, chosen: 3,
  },
  {
    name: '"add column" opens the form next to the column and sends nothing',
    action: 'addColumn', args: [1], routes: {}, sent: [], kind: null, adding: { after: 1 },
  },
  {
    name: '"cancel" leaves no column behind',
    before: (d) => d.addColumn(1), action: 'cancelColumn', routes: {}, sent: [], kind: null,
  },
  {
    name: 'a new column is created on "save" and placed next to the column whose menu was used',
    before: (d) => { d.addColumn(1); d.draft = { name: 'review', description: 'waits' } }, action: 'createColumn',
    routes: { 'POST /api/statuses': ok({ id: 5, name: 'review', description: 'waits', position: 2 }), 'POST /api/statuses/positions': (r) => ok(r.body.positions) },
    sent: [['POST /api/statuses', { name: 'review', description: 'waits' }], ['POST /api/statuses/positions', { positions: [1, 5, 2] }]], kind: null, columns: ['todo', 'review', 'done'],
  },
  {
    name: 'a new column next to the last one needs no order',
    before: (d) => { d.addColumn(2); d.draft = { name: 'review', description: '' } }, action: 'createColumn',
    routes: { 'POST /api/statuses': ok({ id: 5, name: 'review', description: '', position: 2 }) },
    sent: [['POST /api/statuses', { name: 'review', description: '' }]], kind: null, columns: ['todo', 'done', 'review'],
  },
  {
    name: 'a refused new column keeps the form',
    before: (d) => { d.addColumn(null); d.draft = { name: 'x', description: '' } }, action: 'createColumn',
    routes: { 'POST /api/statuses': fail(406, 'json: unknown field "x"') },
    sent: [['POST /api/statuses', { name: 'x', description: '' }]], kind: null, adding: { after: null }, notice: 'json: unknown field "x"',
  },
  {
    name: 'a column\'s limit is stored and its form ends',
    before: (d) => d.limitColumn(1), action: 'saveLimit', args: [1, 3],
    routes: { 'PUT /api/statuses/1/limit': ok({ ...todo, wip_limit: 3 }) },
    sent: [['PUT /api/statuses/1/limit', { limit: 3 }]], kind: null, limits: [3, undefined],
  },
  {
    name: 'a refused limit keeps the form and shows why',
    before: (d) => d.limitColumn(1), action: 'saveLimit', args: [1, null],
    routes: { 'PUT /api/statuses/1/limit': fail(404, 'status not found') },
    sent: [['PUT /api/statuses/1/limit', { limit: null }]], kind: null, limiting: 1, notice: 'status not found', limits: [undefined, undefined],
  },
  {
    name: 'a linked card that is not found says so',
    action: 'findLinked', args: [9], routes: { 'GET /api/issues/9?include=card': fail(404, 'issue not found') },
    sent: [['GET /api/issues/9?include=card', undefined]], kind: null, notice: 'issue not found', cards: [7, 8],
  },
  {
    name: 'a linked card that exists joins the board',
    action: 'findLinked', args: [9], routes: { 'GET /api/issues/9?include=card': ok({ ...card, id: 9, position: 5 }) },
    sent: [['GET /api/issues/9?include=card', undefined]], kind: null, cards: [7, 8, 9],
  },
]

describe('the dialogs', () => {
  it.each(cases)('$name', async (c) => {
    const requests = fakeApi(c.routes)
    if (c.open) dialogs.open(...c.open)
    c.before?.(dialogs)
    await flushPromises()
    Object.assign(dialogs.form, c.typed)
    if (c.assign) dialogs.assignees = c.assign
    await dialogs[c.action](...(c.args ?? []))
    expect(requests.map((r) => [`${r.method} ${r.url}`, r.body, ...(r.headers['If-Match'] ? [r.headers['If-Match']] : [])])).toEqual(c.sent)
    expect(dialogs.kind).toBe(c.kind)
    expect(useFeedbackStore().notice?.text ?? null).toBe(c.notice ?? null)
    expect(useBoardStore().defaultProject).toBe(c.chosen ?? 1)
    expect(dialogs.renamingId).toBe(null)
    expect(dialogs.adding).toEqual(c.adding ?? null)
    if (c.columns) expect(useStatusesStore().statuses.map((s) => s.name)).toEqual(c.columns)
    expect(dialogs.limitingId).toBe(c.limiting ?? null)
    if (c.limits) expect(useStatusesStore().statuses.map((s) => s.wip_limit)).toEqual(c.limits)
    if (c.cards) expect(useIssuesStore().issues.map((i) => i.id)).toEqual(c.cards)
  })

  it('opening fills the form: the issue for "edit", empty for "project"', () => {
    dialogs.open('edit', { issue: card })
    expect(dialogs.form).toEqual({ name: 'Login', description: '', project_id: 1 })
    dialogs.close()
    dialogs.open('project')
    expect(dialogs.form).toEqual({ name: '', description: '', project_id: null })
    expect([dialogs.kind, dialogs.issue]).toEqual(['project', null])
  })
})

// Two people on one card: the page read it at version v1, someone else
// stored a new description meanwhile (v2), and the person changed the name.
describe('an edit that meets another person\'s change', () => {
  const theirs = { ...card, description: 'their text' }
  function routes(after) {
    return {
      'GET /api/issues/7': read(card),
      'PUT /api/issues/7': (r) => (r.headers['If-Match'] === '"v1"'
        ? { ...fail(409, 'changed by someone else', theirs), headers: { etag: '"v2"' } }
        : ok(after)),
    }
  }

  // Each case: the button pressed on the conflict, then the request it
  // sends (with its version) and the card in the list after.
  const cases = [
    { button: 'keepMine', sent: [{ name: 'Log in' }, '"v2"'], card: { name: 'Log in', description: 'their text' } },
    { button: 'takeTheirs', sent: null, card: { name: 'Login', description: 'their text' } },
  ]
  it.each(cases)('shows both; "$button"', async ({ button, sent, card: after }) => {
    const requests = fakeApi(routes({ ...theirs, name: 'Log in' }))
    dialogs.open('edit', { issue: card })
    await flushPromises()
    dialogs.form.name = 'Log in'
    await dialogs.saveIssue()
    expect(dialogs.kind).toBe('edit')
    expect(dialogs.edit.conflict).toMatchObject({ record: theirs, changed: ['description'], mine: ['name'] })
    expect(dialogs.form).toEqual({ name: 'Log in', description: 'their text', project_id: 1 })
    expect(useIssuesStore().issues.find((i) => i.id === 7)).toMatchObject({ description: 'their text', name: 'Login' })
    await dialogs[button]()
    const puts = requests.filter((r) => r.method === 'PUT').map((r) => [r.body, r.headers['If-Match']])
    expect(puts).toEqual([[{ name: 'Log in' }, '"v1"'], ...(sent ? [sent] : [])])
    expect(dialogs.kind).toBeNull()
    expect(useIssuesStore().issues.find((i) => i.id === 7)).toMatchObject(after)
  })

  it('the column form: the name read fresh, a conflict, and "keep mine"', async () => {
    const stored = { ...done, description: 'their words' }
    const requests = fakeApi({
      'GET /api/statuses/2': read(done),
      'PUT /api/statuses/2': (r) => (r.headers['If-Match'] === '"v1"'
        ? { ...fail(409, 'changed by someone else', stored), headers: { etag: '"v2"' } }
        : ok({ ...stored, name: 'finished' })),
    })
    dialogs.rename(2)
    await flushPromises()
    expect(dialogs.columnForm.form).toEqual({ name: 'done', description: '' })
    dialogs.columnForm.form.name = 'finished'
    await dialogs.saveColumn()
    expect(dialogs.renamingId).toBe(2)
    expect(dialogs.columnForm.conflict).toMatchObject({ record: stored, changed: ['description'], mine: ['name'] })
    expect(useStatusesStore().statuses.find((s) => s.id === 2).description).toBe('their words')
    await dialogs.keepMyColumn()
    expect(requests.filter((r) => r.method === 'PUT').map((r) => [r.body, r.headers['If-Match']])).toEqual([[{ name: 'finished' }, '"v1"'], [{ name: 'finished' }, '"v2"']])
    expect(dialogs.renamingId).toBeNull()
    expect(useStatusesStore().statuses.find((s) => s.id === 2)).toMatchObject({ name: 'finished', description: 'their words' })
  })
})

// Deleting a project from the "tests" view: asked first, and a refusal
// while cards use it counts them.
describe('deleting a project', () => {
  const cases = [
    { name: 'deleted', answer: ok(1), projects: ['Website'], notice: null },
    { name: 'refused while cards use it', project: web, answer: fail(400, 'ERROR: update or delete on table "projects" violates foreign key constraint'), projects: ['Website', 'App'], notice: 'This project still holds 2 issues' },
    { name: 'refused otherwise', answer: fail(400, 'project not found'), projects: ['Website', 'App'], notice: 'project not found' },
  ]
  it.each(cases)('$name', async ({ project = app, answer, projects, notice }) => {
    const requests = fakeApi({ [`DELETE /api/projects/${project.id}`]: answer })
    dialogs.askRemoveProject(project)
    expect(requests).toEqual([])
    expect(dialogs.removingProject).toEqual(project)
    await dialogs.removeProject()
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual([`DELETE /api/projects/${project.id}`])
    expect(dialogs.removingProject).toBeNull()
    expect(useProjectsStore().projects.map((p) => p.name)).toEqual(projects)
    expect(useFeedbackStore().notice?.text ?? null).toBe(notice)
  })
})

describe('where the focus goes back to', () => {
  // Each case: the dialogs opened in turn (kind, from) and closed, and
  // the element handed back (once).
  const a = { name: 'card' }
  const b = { name: 'menu button' }
  const origins = [
    { name: 'the element a dialog was opened from', opens: [['details', a]], want: a },
    { name: 'a dialog opened from another keeps the first one\'s', opens: [['details', a], ['edit', b]], want: a },
    { name: 'none given: none', opens: [['delete', null]], want: null },
  ]
  it.each(origins)('$name', ({ opens, want }) => {
    fakeApi({ 'GET /api/issues/7': ok(card) })
    for (const [kind, from] of opens) dialogs.open(kind, { issue: card, from })
    dialogs.close()
    expect(dialogs.takeOrigin()).toBe(want)
    expect(dialogs.takeOrigin()).toBe(null)
  })
})
