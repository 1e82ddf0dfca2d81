import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useDialogsStore } from '@/stores/dialogs'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'
import { useProjectsStore } from '@/stores/projects'
import { useBoardStore } from '@/stores/board'
import { useFeedbackStore } from '@/stores/feedback'
import { fail, fakeApi, freshApp, ok } from '@/testing/fakeApi'

const todo = { id: 1, name: 'todo', description: '', position: 0 }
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
  useStatusesStore().statuses = [todo]
  useIssuesStore().issues = [card, { ...card, id: 8 }]
  dialogs = useDialogsStore()
})
afterEach(() => vi.restoreAllMocks())

// Each case: the dialog opened (kind, record), the fields typed, the button
// pressed, the answers; then the request sent, the dialog open after (or
// null), the message shown, the project chosen last and the column being
// renamed.
const cases = [
  {
    name: 'edit, unchanged: closes without a request',
    open: ['edit', { issue: card }], action: 'saveIssue', routes: {}, sent: [], kind: null,
  },
  {
    name: 'edit sends only what changed and remembers the project',
    open: ['edit', { issue: card }], typed: { name: 'Log in', project_id: 2 }, action: 'saveIssue',
    routes: { 'PUT /api/issues/7': ok({ ...card, name: 'Log in', project_id: 2 }) },
    sent: [['PUT /api/issues/7', { name: 'Log in', project_id: 2 }]], kind: null, chosen: 2,
  },
  {
    name: 'a refused edit keeps the dialog and shows why',
    open: ['edit', { issue: card }], typed: { description: 'x' }, action: 'saveIssue',
    routes: { 'PUT /api/issues/7': fail(400, 'issue not found') },
    sent: [['PUT /api/issues/7', { description: 'x' }]], kind: 'edit', notice: 'issue not found',
  },
  {
    name: 'deleting an issue',
    open: ['delete', { issue: card }], action: 'removeIssue', routes: { 'DELETE /api/issues/7': ok(1) },
    sent: [['DELETE /api/issues/7', undefined]], kind: null,
  },
  {
    name: 'a column that holds cards is refused with their count',
    open: ['column', { status: todo }], action: 'removeColumn', routes: { 'DELETE /api/statuses/1': fail(400, 'violates foreign key constraint') },
    sent: [['DELETE /api/statuses/1', undefined]], kind: null, notice: 'This column still holds 2 issues',
  },
  {
    name: 'a new project is created and chosen',
    open: ['project'], typed: { name: 'Shop', description: 'store' }, action: 'saveProject',
    routes: { 'POST /api/projects': ok({ id: 3, name: 'Shop', description: 'store', key: 'SHO' }) },
    sent: [['POST /api/projects', { name: 'Shop', description: 'store' }]], kind: null, chosen: 3,
  },
  {
    name: 'a column added is opened for renaming',
    action: 'addColumn', routes: { 'POST /api/statuses': ok({ id: 5, name: 'new column', description: '', position: 1 }) },
    sent: [['POST /api/statuses', { name: 'new column', description: '' }]], kind: null, renaming: 5,
  },
]

describe('the dialogs', () => {
  it.each(cases)('$name', async (c) => {
    const requests = fakeApi(c.routes)
    if (c.open) dialogs.open(...c.open)
    Object.assign(dialogs.form, c.typed)
    await dialogs[c.action]()
    expect(requests.map((r) => [`${r.method} ${r.url}`, r.body])).toEqual(c.sent)
    expect(dialogs.kind).toBe(c.kind)
    expect(useFeedbackStore().notice?.text ?? null).toBe(c.notice ?? null)
    expect(useBoardStore().defaultProject).toBe(c.chosen ?? 1)
    expect(dialogs.renamingId).toBe(c.renaming ?? null)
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
    for (const [kind, from] of opens) dialogs.open(kind, { issue: card, from })
    dialogs.close()
    expect(dialogs.takeOrigin()).toBe(want)
    expect(dialogs.takeOrigin()).toBe(null)
  })
})
