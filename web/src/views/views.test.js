import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import { VueDraggableNext } from 'vue-draggable-next'
import HomeView from '@/views/HomeView.vue'
import IssuesRootView from '@/views/IssuesRootView.vue'
import ProjectRootView from '@/views/ProjectRootView.vue'
import TestRootView from '@/views/TestRootView.vue'
import CounterWidget from '@/components/CounterWidget.js'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'
import { useProjectsStore } from '@/stores/projects'
import { useLiveStore } from '@/stores/live'
import { useAccountStore } from '@/stores/account'
import { UNREACHABLE, useFeedbackStore } from '@/stores/feedback'
import { databaseDown, fail, fakeApi, ok } from '@/testing/fakeApi'
import { mountWith, vueErrors } from '@/testing/mountWith'

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const statusList = (n) => Array.from({ length: n }, (_, i) => ({ id: i + 1, name: `s${i + 1}`, description: '', position: i }))
const issue = (id, status_id, position) => ({ id, name: `issue ${id}`, description: '', position, status_id, project_id: 1 })
const columnIds = (wrapper) =>
  wrapper.findAllComponents({ name: 'IssuesByStatusList' }).map((c) => c.props('issues').map((i) => i.id))
const listed = (api) => api.map((r) => `${r.method} ${r.url}`)

describe('IssuesRootView', () => {
  // The columns share the row equally above their minimum width (no grid
  // share: the row scrolls sideways rather than wrap).
  const widths = [
    { n: 0, columns: [] },
    { n: 1, columns: ['v-col'] },
    { n: 3, columns: Array(3).fill('v-col') },
    { n: 4, columns: Array(4).fill('v-col') },
    { n: 5, columns: Array(5).fill('v-col') },
    { n: 7, columns: Array(7).fill('v-col') },
  ]
  it.each(widths)('$n statuses give the columns $columns', async ({ n, columns }) => {
    const wrapper = mountWith(IssuesRootView)
    useStatusesStore().statuses = statusList(n)
    await nextTick()
    const rows = wrapper.findAll('.v-row')
    expect(rows).toHaveLength(n ? 2 : 1)
    expect(wrapper.find('.v-text-field').text()).toContain('search')
    if (!n) return
    const cols = rows[1].findAll(':scope > .v-col, :scope > [class*="v-col-"]')
    expect(cols.map((c) => c.classes().filter((k) => k.startsWith('v-col')).join(' '))).toEqual(columns)
  })

  it('regroups when statuses and issues arrive, in either order', async () => {
    const wrapper = mountWith(IssuesRootView)
    const issues = useIssuesStore()
    const statuses = useStatusesStore()
    expect(issues.issuesObj).toEqual({})
    statuses.statuses = statusList(2)
    await nextTick()
    expect(columnIds(wrapper)).toEqual([[], []])
    expect(wrapper.findAll('.column-count').map((c) => c.text())).toEqual(['0', '0'])
    issues.issues = [issue(1, 2, 1), issue(2, 1, 0), issue(3, 2, 0)]
    await nextTick()
    expect(columnIds(wrapper)).toEqual([[2], [3, 1]])
  })

  it('two statuses with the same name show the same list', async () => {
    const wrapper = mountWith(IssuesRootView)
    useIssuesStore().issues = [issue(1, 1, 0), issue(2, 2, 0)]
    useStatusesStore().statuses = [{ id: 1, name: 'x' }, { id: 2, name: 'x' }]
    await nextTick()
    expect(columnIds(wrapper)).toEqual([[2], [2]])
  })

  it('a confirmed move regroups to the same picture, also when the board is made anew', async () => {
    fakeApi({ 'POST /api/issues/positions': (r) => ok(r.body.positions) })
    const wrapper = mountWith(IssuesRootView)
    const store = useIssuesStore()
    useStatusesStore().statuses = statusList(2)
    store.issues = [issue(1, 1, 0), issue(2, 1, 1), issue(3, 2, 0)]
    await nextTick()
    // Drag issue 2 from the first column to the top of the second, as the
    // container does it: take it out of one list, put it into the other.
    const [first, second] = wrapper.findAllComponents(VueDraggableNext)
    const moved = first.props('list').splice(1, 1)[0]
    second.props('list').splice(0, 0, moved)
    first.vm.$emit('change', { removed: { element: moved, oldIndex: 1 } })
    second.vm.$emit('change', { added: { element: moved, newIndex: 0 } })
    await flushPromises()
    expect(columnIds(wrapper)).toEqual([[1], [2, 3]])
    // A new board over the same records groups them the same way.
    wrapper.unmount()
    const board = mountWith(IssuesRootView)
    useStatusesStore().statuses = statusList(2)
    useIssuesStore().issues = store.issues.map((i) => ({ ...i }))
    await nextTick()
    expect(columnIds(board)).toEqual([[1], [2, 3]])
  })
})

describe('HomeView', () => {
  function api() {
    return fakeApi({
      'GET /api/projects': ok([{ id: 1, name: 'Website', description: null, key: 'WEB' }]),
      'GET /api/statuses?include=limits': ok(statusList(3)),
      'GET /api/issues?include=card': ok([issue(1, 1, 0)]),
    })
  }

  it('renders the board at once and requests the three lists in order once the stream is open (at once without one), then shows the board and the counter', async () => {
    const requests = api()
    const wrapper = mountWith(HomeView)
    expect(wrapper.find('.v-text-field').text()).toContain('search')
    expect(wrapper.findAllComponents({ name: 'IssuesByStatusList' })).toHaveLength(0)
    expect(requests).toEqual([])
    await flushPromises()
    expect(listed(requests)).toEqual(['GET /api/projects', 'GET /api/statuses?include=limits', 'GET /api/issues?include=card', 'GET /api/projects/1/labels'])
    expect(wrapper.find('.v-app-bar-title').text()).toBe('Application - component: issues')
    expect(wrapper.find('.hello').text()).toBe('COUNT: 0')
    expect(wrapper.findAllComponents({ name: 'IssuesByStatusList' })).toHaveLength(3)
  })

  const states = [
    { state: 'idle', chip: false },
    { state: 'online', chip: false },
    { state: 'offline', chip: true },
    { state: 'absent', chip: false },
    { state: 'online', unreachable: true, chip: true },
    { state: 'absent', unreachable: true, chip: true },
  ]
  it.each(states)('the change stream $state, the database unreachable $unreachable: the "offline" chip shown $chip', async ({ state, unreachable = false, chip }) => {
    api()
    const wrapper = mountWith(HomeView)
    await flushPromises()
    useLiveStore().state = state
    useFeedbackStore().unreachable = unreachable
    await nextTick()
    const found = wrapper.find('.v-app-bar .live-offline')
    expect(found.exists()).toBe(chip)
    if (chip) expect(found.text()).toBe('offline')
  })

  it('with the database down: "offline", the message that nothing was saved, and no error escapes', async () => {
    const down = fail(400, 'failed to connect: connection refused')
    fakeApi({ 'GET /api/projects': down, 'GET /api/statuses?include=limits': down, 'GET /api/issues?include=card': down, ...databaseDown })
    const rejections = []
    const onRejection = (reason) => rejections.push(reason)
    process.on('unhandledRejection', onRejection)
    try {
      const wrapper = mountWith(HomeView)
      await flushPromises()
      await new Promise((resolve) => setTimeout(resolve, 0))
      expect(wrapper.find('.v-app-bar .live-offline').exists()).toBe(true)
      expect(useFeedbackStore().notice).toMatchObject({ text: UNREACHABLE, details: 'failed to connect: connection refused' })
      expect(vueErrors).toEqual([])
      expect(rejections).toEqual([])
    } finally {
      process.off('unhandledRejection', onRejection)
    }
  })

  it('switches views; only "tests" loads again; the counter keeps its count', async () => {
    const requests = api()
    const wrapper = mountWith(HomeView)
    await flushPromises()
    const counter = wrapper.findComponent(CounterWidget)
    for (let i = 0; i < 3; i++) await counter.find('button').trigger('click')
    expect(wrapper.find('.hello').text()).toBe('COUNT: 3')
    const press = async (name) => {
      const button = wrapper.findAll('.v-app-bar button').find((b) => b.text() === name)
      await button.trigger('click')
      await flushPromises()
    }
    const steps = [
      { name: 'stat', loads: 0, shows: 'stat' },
      { name: 'projects', loads: 0, shows: 'Website -  - WEB' },
      { name: 'projects', loads: 0, shows: 'Website -  - WEB' },
      { name: 'tests', loads: 3, shows: 'no description' },
      { name: 'issues', loads: 0, shows: 'search' },
    ]
    for (const step of steps) {
      const before = requests.length
      await press(step.name)
      expect(wrapper.find('.v-app-bar-title').text()).toBe(`Application - component: ${step.name}`)
      expect(wrapper.find('.v-main').text()).toContain(step.shows)
      const made = listed(requests.slice(before))
      expect(made).toEqual(step.loads ? ['GET /api/projects', 'GET /api/statuses?include=limits', 'GET /api/issues?include=card'] : [])
      expect(wrapper.find('.hello').text()).toBe('COUNT: 3')
    }
  })
})

describe('ProjectRootView', () => {
  it('writes one line per project, nothing between the separators for a null description', async () => {
    const requests = fakeApi()
    const wrapper = mountWith(ProjectRootView)
    useProjectsStore().projects = [
      { id: 1, name: 'Website', description: 'site', key: 'WEB' },
      { id: 2, name: 'App', description: null, key: 'APP' },
    ]
    await nextTick()
    expect([...wrapper.element.children].map((d) => d.textContent)).toEqual(['Website - site - WEB', 'App -  - APP'])
    expect(requests).toEqual([])
  })
})

describe('ProjectRootView for an admin', () => {
  const eda = { id: 3, name: 'Eda', email: 'eda@example.com', role: 'editor', active: true, pending: false, created: 'x' }
  const signedIn = (role) => ok({ accounts: true, account: { id: 1, name: 'Ann', email: 'ann@example.com', role }, via: 'session', scope: 'read-write' })

  it('marks the restricted projects and edits a project\'s members in its dialog', async () => {
    const requests = fakeApi({
      'GET /api/session': signedIn('admin'),
      'GET /api/projects/1/members': ok({ restricted: true, members: [{ account_id: 3, name: 'Eda', email: 'eda@example.com', role: 'editor' }] }),
      'GET /api/projects/2/members': ok({ restricted: false, members: [] }),
      'GET /api/accounts': ok([eda]),
      'PUT /api/projects/1/members': (r) => ok({ restricted: r.body.restricted, members: [] }),
    })
    const wrapper = mountWith(ProjectRootView)
    await useAccountStore().load()
    useProjectsStore().projects = [
      { id: 1, name: 'Website', description: 'site', key: 'WEB' },
      { id: 2, name: 'App', description: null, key: 'APP' },
    ]
    await flushPromises()
    expect(wrapper.findAll('.restricted-mark').map((m) => m.attributes('aria-label'))).toEqual(['Website is restricted to its members'])
    const buttons = wrapper.findAll('button').map((b) => b.attributes('aria-label'))
    expect(buttons).toEqual(['labels of Website', 'members of Website', 'labels of App', 'members of App'])
    await wrapper.find('button[aria-label="members of Website"]').trigger('click')
    await flushPromises()
    const dialog = document.body.querySelector('.project-members')
    expect(dialog.querySelector('.v-card-title').textContent).toBe('Members of Website')
    expect([...dialog.querySelectorAll('.members-list .name')].map((t) => t.textContent)).toEqual(['Eda'])
    dialog.querySelector('button[aria-label="remove Eda"]').click()
    await flushPromises()
    expect(dialog.querySelector('.members-list').textContent).toContain('no members yet')
    ;[...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'save').click()
    await flushPromises()
    expect(requests.at(-1)).toMatchObject({ method: 'PUT', url: '/api/projects/1/members', body: { restricted: true, members: [] } })
  })

  it('shows no mark, button or request to an editor', async () => {
    const requests = fakeApi({ 'GET /api/session': signedIn('editor') })
    const wrapper = mountWith(ProjectRootView)
    await useAccountStore().load()
    useProjectsStore().projects = [{ id: 1, name: 'Website', description: 'site', key: 'WEB' }]
    await flushPromises()
    expect([...wrapper.element.children].map((d) => d.textContent)).toEqual(['Website - site - WEB'])
    expect(listed(requests)).toEqual(['GET /api/session'])
  })
})

describe('TestRootView', () => {
  it('creates, edits and deletes (after asking) a project through the form', async () => {
    let projects = [{ id: 1, name: 'Website', description: '', key: 'WEB' }]
    const requests = fakeApi({
      'GET /api/projects': () => ok(projects),
      'GET /api/statuses?include=limits': ok([{ id: 1, name: 'todo', description: null, position: 0 }]),
      'GET /api/issues?include=card': ok([{ ...issue(4, 1, 0), created: '2025-03-01T10:15:30Z' }]),
      'POST /api/projects': (r) => ({ status: 201, body: { status: 'Success', message: null, data: { id: 2, ...r.body, key: 'APP' } } }),
      'PUT /api/projects/2': (r) => ok({ id: 2, ...r.body, key: 'APP' }),
      'DELETE /api/projects/2': ok(1),
    })
    const wrapper = mountWith(TestRootView)
    await flushPromises()
    expect(listed(requests)).toEqual(['GET /api/projects', 'GET /api/statuses?include=limits', 'GET /api/issues?include=card'])
    expect(wrapper.text()).toContain('2025-03-01T10:15:30Z')
    expect(wrapper.findAll('.text-disabled').map((p) => p.text())).toEqual(['no description', 'no description', 'no description'])

    const [name, description] = wrapper.findAll('input')
    const lines = () => wrapper.findAll('.d-flex.ga-2:not(.align-end)').filter((d) => d.find('button').exists()).map((d) => d.findAll('p').map((p) => p.text()))
    const save = async () => {
      await wrapper.find('form').trigger('submit')
      await flushPromises()
    }

    await name.setValue('App')
    await description.setValue('mobile')
    await save()
    expect(requests.at(-1)).toMatchObject({ method: 'POST', url: '/api/projects', body: { name: 'App', description: 'mobile' } })
    expect(lines()).toEqual([['1', 'Website', 'no description', 'WEB'], ['2', 'App', 'mobile', 'APP']])
    expect([name.element.value, description.element.value]).toEqual(['', ''])

    const edit = wrapper.findAll('button').filter((b) => b.text() === 'edit')[1]
    await edit.trigger('click')
    expect([name.element.value, description.element.value]).toEqual(['App', 'mobile'])
    await description.setValue('phones')
    await save()
    expect(requests.at(-1)).toMatchObject({ method: 'PUT', url: '/api/projects/2', body: { name: 'App', description: 'phones' } })
    expect(lines()).toEqual([['1', 'Website', 'no description', 'WEB'], ['2', 'App', 'phones', 'APP']])
    expect([name.element.value, description.element.value]).toEqual(['', ''])

    const del = wrapper.findAll('button').filter((b) => b.text() === 'delete')[1]
    await del.trigger('click')
    await flushPromises()
    // Asked first: nothing is sent before the dialog's "delete".
    expect(requests.at(-1).method).toBe('PUT')
    const confirm = document.querySelector('.project-delete')
    expect(confirm.textContent).toContain('Delete the project "App"?')
    ;[...confirm.querySelectorAll('button')].find((b) => b.textContent.trim() === 'delete').click()
    await flushPromises()
    expect(requests.at(-1)).toMatchObject({ method: 'DELETE', url: '/api/projects/2' })
    expect(lines()).toEqual([['1', 'Website', 'no description', 'WEB']])
  })

  it('an empty form posts the empty object and a failed save keeps the form, showing why without a Vue error', async () => {
    const requests = fakeApi({
      'GET /api/projects': ok([]),
      'GET /api/statuses?include=limits': ok([]),
      'GET /api/issues?include=card': ok([]),
      'POST /api/projects': { status: 400, body: { status: 'Error', message: 'EOF', data: null } },
    })
    const wrapper = mountWith(TestRootView)
    await flushPromises()
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(requests.at(-1)).toMatchObject({ method: 'POST', url: '/api/projects', body: {} })
    expect(vueErrors).toEqual([])
    expect(useFeedbackStore().notice.text).toBe('EOF')
    const [name] = wrapper.findAll('input')
    await name.setValue('kept')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(requests.at(-1).body).toEqual({ name: 'kept' })
    expect(name.element.value).toBe('kept')
  })
})
