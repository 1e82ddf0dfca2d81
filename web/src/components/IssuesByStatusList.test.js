import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import { VueDraggableNext } from 'vue-draggable-next'
import IssuesByStatusList from '@/components/IssuesByStatusList.vue'
import { useIssuesStore } from '@/stores/issues'
import { fakeApi, ok } from '@/testing/fakeApi'
import { mountWith } from '@/testing/mountWith'
import { useBoardStore, SEARCH_DELAY } from '@/stores/board'
import { useProjectsStore } from '@/stores/projects'
import { useMovesStore } from '@/stores/moves'

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const issue = (id, status_id, position) => ({ id, name: `issue ${id}`, description: id === 2 ? null : `about ${id}`, position, status_id, project_id: 1 })
const status = { id: 5, name: 'doing', description: '', position: 1 }

function mountColumn(issues) {
  const wrapper = mountWith(IssuesByStatusList, { props: { status, issues } })
  const store = useIssuesStore()
  store.issues = issues
  return { wrapper, store, draggable: wrapper.findComponent(VueDraggableNext) }
}

describe('IssuesByStatusList', () => {
  it('shows the status, the count and each issue with its description above the name', () => {
    const { wrapper } = mountColumn([issue(1, 5, 0), issue(2, 5, 1)])
    expect(wrapper.find('.text-uppercase').text()).toBe('doing')
    expect(wrapper.find('.v-chip').text()).toBe('2')
    const items = wrapper.findAll('.v-list-item.mb-1')
    expect(items.map((i) => i.find('.v-list-item-title').text())).toEqual(['issue 1', 'issue 2'])
    expect(items.map((i) => i.find('.v-list-item-subtitle').text())).toEqual(['about 1', ''])
    expect(items.every((i) => i.find('.handle.move').exists())).toBe(true)
    expect(wrapper.text()).toContain('create new')
  })

  it('hands the drag-and-drop options to the container', () => {
    const { draggable } = mountColumn([issue(1, 5, 0)])
    expect(draggable.vm._sortable.options).toMatchObject({
      handle: '.handle',
      group: expect.objectContaining({ name: 'issues' }),
      animation: 0,
      ghostClass: 'sortable-ghost',
      dragClass: 'sortable-drag',
    })
  })

  // The container has already changed the list when it reports a change
  // (here the column's list too, which is what the order expects).
  const changes = [
    {
      name: 'moved sends the column order',
      list: [issue(2, 5, 1), issue(1, 5, 0), issue(3, 5, 2)],
      event: (l) => ({ moved: { element: l[0], oldIndex: 1, newIndex: 0 } }),
      sent: [{ status_id: 5, positions: [2, 1, 3], expected: [1, 2, 3] }],
    },
    {
      name: 'added sends the receiving column order',
      list: [issue(1, 5, 0), issue(9, 4, 3)],
      event: (l) => ({ added: { element: l[1], newIndex: 1 } }),
      sent: [{ status_id: 5, positions: [1, 9], expected: [1, 9] }],
    },
    {
      name: 'added into an empty column sends the one issue',
      list: [issue(9, 4, 3)],
      event: (l) => ({ added: { element: l[0], newIndex: 0 } }),
      sent: [{ status_id: 5, positions: [9], expected: [9] }],
    },
    {
      name: 'removed sends nothing',
      list: [issue(1, 5, 0)],
      event: () => ({ removed: { element: issue(2, 5, 1), oldIndex: 1 } }),
      sent: [],
    },
  ]
  it.each(changes)('$name', async ({ list, event, sent }) => {
    const requests = fakeApi({ 'POST /api/issues/positions': (r) => ok(r.body.positions) })
    const { draggable } = mountColumn(list)
    draggable.vm.$emit('change', event(list))
    await flushPromises()
    expect(requests.map((r) => r.body)).toEqual(sent)
    expect(requests.every((r) => r.method === 'POST' && r.url === '/api/issues/positions')).toBe(true)
  })

  // A long column renders its first cards only; the container reorders
  // those, and the message is the whole column: the rendered cards as the
  // container left them, then the rest in order.
  const long = Array.from({ length: 50 }, (_, k) => issue(k + 1, 5, k))
  const ids = (from, to) => Array.from({ length: to - from + 1 }, (_, k) => from + k)
  const longChanges = [
    {
      name: 'a move within the rendered cards',
      change: (shown) => { shown.splice(0, 0, shown.splice(19, 1)[0]); return { moved: { element: shown[0], oldIndex: 19, newIndex: 0 } } },
      sent: [{ status_id: 5, positions: [20, ...ids(1, 19), ...ids(21, 50)], expected: ids(1, 50) }],
    },
    {
      name: 'a drop after the last rendered card',
      change: (shown) => { shown.push(issue(99, 4, 0)); return { added: { element: shown[20], newIndex: 20 } } },
      sent: [{ status_id: 5, positions: [...ids(1, 20), 99, ...ids(21, 50)], expected: ids(1, 50) }],
    },
    {
      name: 'a card taken out',
      change: (shown) => ({ removed: { element: shown.splice(3, 1)[0], oldIndex: 3 } }),
      sent: [],
      column: [...ids(1, 3), ...ids(5, 50)],
    },
  ]
  it.each(longChanges)('long column: $name', async ({ change, sent, column }) => {
    const requests = fakeApi({ 'POST /api/issues/positions': (r) => ok(r.body.positions) })
    // Fresh records: a confirmed order changes the positions of its records.
    const { wrapper, draggable, store } = mountColumn(long.map((i) => ({ ...i })))
    const shown = draggable.props('list')
    expect(wrapper.findAll('.v-list-item.mb-1')).toHaveLength(shown.length)
    expect(shown.length).toBeLessThan(long.length)
    draggable.vm.$emit('change', change(shown))
    await flushPromises()
    expect(requests.map((r) => r.body)).toEqual(sent)
    const stored = store.issuesObj[status.name].map((i) => i.id)
    expect(stored).toEqual(column ?? sent[0].positions)
  })

  it('a confirmed order updates the stored status and positions of the issues', async () => {
    fakeApi({ 'POST /api/issues/positions': (r) => ok(r.body.positions) })
    const list = [issue(9, 4, 3), issue(1, 5, 0)]
    const { draggable, store } = mountColumn(list)
    draggable.vm.$emit('change', { added: { element: list[0], newIndex: 0 } })
    await flushPromises()
    expect(store.issues.map((i) => [i.id, i.status_id, i.position])).toEqual([[9, 5, 0], [1, 5, 1]])
  })

  it('a failed order reloads the issue list', async () => {
    const stored = [issue(1, 5, 0), issue(3, 5, 1)]
    const requests = fakeApi({
      'POST /api/issues/positions': { status: 500, body: 'no rows in result set\n' },
      'GET /api/issues?include=card': ok(stored),
    })
    const list = [issue(3, 5, 1), issue(1, 5, 0), issue(2, 5, 2)]
    const { draggable, store } = mountColumn(list)
    draggable.vm.$emit('change', { moved: { element: list[0], oldIndex: 1, newIndex: 0 } })
    await flushPromises()
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual(['POST /api/issues/positions', 'GET /api/issues?include=card'])
    expect(store.issues).toEqual(stored)
    expect(console.error).toHaveBeenCalledWith('Ошибка')
  })

  it('the menus and "create new" send nothing', async () => {
    const requests = fakeApi()
    const { wrapper } = mountColumn([issue(1, 5, 0)])
    for (const button of wrapper.findAll('button')) await button.trigger('click')
    await flushPromises()
    expect(requests).toEqual([])
  })

  it('with a filter on, counts "shown / total" and a move sends the whole column', async () => {
    vi.useFakeTimers()
    const requests = fakeApi({ 'POST /api/issues/positions': (r) => ok(r.body.positions) })
    const list = [issue(1, 5, 0), issue(2, 5, 1), issue(3, 5, 2), issue(4, 5, 3)]
    const { wrapper, draggable } = mountColumn(list)
    useProjectsStore().projects = [{ id: 1, name: 'Website', key: 'WEB' }]
    useBoardStore().search = 'about'
    await nextTick()
    vi.advanceTimersByTime(SEARCH_DELAY)
    vi.useRealTimers()
    await flushPromises()
    expect(wrapper.find('.v-chip').text()).toBe('3 / 4')
    const shown = draggable.props('list')
    expect(shown.map((i) => i.id)).toEqual([1, 3, 4])
    shown.splice(0, 0, shown.splice(2, 1)[0])
    draggable.vm.$emit('change', { moved: { element: shown[0], oldIndex: 2, newIndex: 0 } })
    await flushPromises()
    expect(requests.map((r) => r.body)).toEqual([{ status_id: 5, positions: [4, 2, 1, 3], expected: [1, 2, 3, 4] }])
  })

  it('renders as far as the card picked up with the keyboard', async () => {
    const long = Array.from({ length: 50 }, (_, k) => issue(k + 1, 5, k))
    const { wrapper } = mountColumn(long)
    const before = wrapper.findAll('.v-list-item.mb-1').length
    useMovesStore().pickedId = 45
    await flushPromises()
    expect(wrapper.findAll('.v-list-item.mb-1').length).toBeGreaterThan(before)
    expect(wrapper.find('[data-issue-id="45"]').classes()).toContain('picked')
  })

  // A list whose rendered cards end within its height wants more (here
  // always: the test's page measures nothing): on a phone only the column
  // shown renders them.
  it('a column out of view renders no more cards until it is shown', async () => {
    const long = Array.from({ length: 100 }, (_, k) => issue(k + 1, 5, k))
    const wrapper = mountWith(IssuesByStatusList, { props: { status, issues: long, inView: false } })
    const rendered = () => wrapper.findAll('.v-list-item.mb-1').length
    await flushPromises()
    const list = wrapper.find('.column-list')
    await list.trigger('scroll')
    await flushPromises()
    expect(rendered()).toBe(20)
    await wrapper.setProps({ inView: true })
    await flushPromises()
    expect(rendered()).toBe(100)
  })
})
