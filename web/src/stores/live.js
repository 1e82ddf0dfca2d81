import { inject, shallowRef, watch } from 'vue'
import { defineStore } from 'pinia'
import { openEventStream } from '@/api/events'
import { unauthorized } from '@/api/token'
import { quietly } from '@/api/useApi'
import { useIssuesStore } from '@/stores/issues'
import { useLabelsStore } from '@/stores/labels'
import { usePeopleStore } from '@/stores/people'
import { useAccountStore } from '@/stores/account'
import { useStatusesStore } from '@/stores/statuses'
import { useProjectsStore } from '@/stores/projects'
import { useMovesStore } from '@/stores/moves'
import { useDetailsStore } from '@/stores/details'

// The live board: the change stream's events applied to the stores in
// place. An event {"op", "id"} of "issue", "status", "project" or "label"
// marks its record (an issue is read with its details' fields); the records marked within BATCH_MS of the first are read back
// once each (GET /api/<kind>/{id}, with the header LIVE_HEADER; an answer
// 400 or 404 means the record is gone; a deleted one is not read) and
// merged into their store (the open details of an issue read are read
// again too, see the details store); other failures load that list again,
// and so do more than RELOAD_OVER marked issues (one list load instead of
// as many reads). A "reset" event, and the stream coming back after it was
// down, load all three lists again, and with the projects the labels and
// people (loadDetails). While the page holds the board (the
// moves store's `held`: a drag under way, its order being stored, a card
// picked up with the keyboard) nothing is applied: the events wait for the
// release. `state` is "idle" before start, then "online", "offline" (shown
// on the page) or "absent" (the server has no stream). `opened()` resolves
// once the stream has first opened, failed or been found absent (at most
// OPEN_WAIT_MS after start; at once when it was never started): the server
// subscribes a stream before it answers, so lists read after that miss no
// change.
export const BATCH_MS = 50
export const OPEN_WAIT_MS = 1000
export const RELOAD_OVER = 200
export const LIVE_HEADER = 'X-Board-Live'

// A card is read with its details' fields (board/face.js) and a column with
// its limit, as their lists are.
const PATHS = { issue: '/api/issues', status: '/api/statuses', project: '/api/projects', label: '/api/labels' }
const QUERIES = { issue: '?include=card', status: '?include=limits' }

export const useLiveStore = defineStore('live', () => {
  const client = inject('axios')
  const issues = useIssuesStore()
  const statuses = useStatusesStore()
  const projects = useProjectsStore()
  const moves = useMovesStore()
  const labels = useLabelsStore()
  const people = usePeopleStore()
  const account = useAccountStore()
  const details = useDetailsStore()
  const state = shallowRef('idle')

  // The ids to read, and those deleted, of each kind.
  const marked = { issue: new Set(), status: new Set(), project: new Set(), label: new Set() }
  const deleted = { issue: new Set(), status: new Set(), project: new Set(), label: new Set() }
  let reloadAll = false
  let timer = null
  let running = false
  let stream = null
  let settleOpen = null
  let openedOnce = Promise.resolve()

  const held = () => moves.held
  const pending = () => reloadAll || [marked, deleted].some((sets) => Object.values(sets).some((set) => set.size > 0))

  function schedule() {
    if (timer === null && pending()) timer = setTimeout(flush, BATCH_MS)
  }

  // Takes one event of the stream.
  function receive({ event, data }) {
    if (event === 'reset') {
      reloadAll = true
      return schedule()
    }
    if (!Object.hasOwn(marked, event)) return
    let message
    try {
      message = JSON.parse(data)
    } catch {
      return
    }
    if (!Number.isInteger(message?.id)) return
    if (message.op === 'delete') {
      marked[event].delete(message.id)
      deleted[event].add(message.id)
    } else if (!deleted[event].has(message.id)) {
      marked[event].add(message.id)
    }
    schedule()
  }

  function endOpening() {
    settleOpen?.()
    settleOpen = null
  }

  function onState(next) {
    endOpening()
    const was = state.value
    state.value = next
    if (next === 'online' && was === 'offline') {
      reloadAll = true
      schedule()
    }
  }

  // Reads one record: {record}, {gone} or {failed}.
  async function read(kind, id) {
    try {
      const response = await client.get(`${PATHS[kind]}/${id}${QUERIES[kind] ?? ''}`, { headers: { [LIVE_HEADER]: '1' } })
      const record = response.data?.data
      return record ? { record } : { gone: true }
    } catch (error) {
      const status = error?.response?.status
      return status === 400 || status === 404 ? { gone: true } : { failed: true }
    }
  }

  // The labels of the projects listed, and the people cards can be
  // assigned to (only on a board with accounts).
  async function loadDetails() {
    await Promise.all([
      quietly(labels.findAll(projects.projects.map((p) => p.id))),
      account.accounts ? quietly(people.load()) : null,
    ])
  }

  async function loadAll() {
    await Promise.all([quietly(projects.findAll()).then(loadDetails), quietly(statuses.findAll()), quietly(issues.findAll())])
    details.changed()
  }

  // Reads the marked records of a kind: {records, gone, failed}; the
  // deleted ones are gone.
  async function readAll(kind, ids, removed) {
    const answers = await Promise.all(ids.map((id) => read(kind, id)))
    const out = { records: [], gone: [...removed], failed: false }
    answers.forEach((answer, k) => {
      if (answer.record) out.records.push(answer.record)
      else if (answer.gone) out.gone.push(ids[k])
      else out.failed = true
    })
    return out
  }

  // Takes the marks of a kind: [ids to read, ids deleted].
  function take(kind) {
    const out = [[...marked[kind]], [...deleted[kind]]]
    marked[kind].clear()
    deleted[kind].clear()
    return out
  }

  async function apply() {
    if (reloadAll) {
      reloadAll = false
      for (const kind of Object.keys(marked)) take(kind)
      return loadAll()
    }
    const ids = Object.fromEntries(Object.keys(marked).map((kind) => [kind, take(kind)]))
    const wholeIssues = ids.issue[0].length + ids.issue[1].length > RELOAD_OVER
    const [status, project, label, issue] = await Promise.all([
      readAll('status', ...ids.status),
      readAll('project', ...ids.project),
      readAll('label', ...ids.label),
      wholeIssues ? null : readAll('issue', ...ids.issue),
    ])
    if (held()) {
      // The page took hold meanwhile: apply them after the release.
      for (const [kind, [read, removed]] of Object.entries(ids)) {
        for (const id of read) marked[kind].add(id)
        for (const id of removed) deleted[kind].add(id)
      }
      return
    }
    const some = (answer) => answer.records.length + answer.gone.length > 0
    const loads = []
    if (status.failed) loads.push(statuses.findAll())
    else if (some(status)) statuses.merge(status.records, status.gone)
    if (project.failed) loads.push(projects.findAll().then(loadDetails))
    else if (some(project)) projects.merge(project.records, project.gone)
    if (label.failed) loads.push(loadDetails())
    else if (some(label)) labels.merge(label.records, label.gone)
    if (wholeIssues || issue.failed) loads.push(issues.findAll().finally(() => details.changed()))
    else if (some(issue)) {
      issues.merge(issue.records, issue.gone, statuses.statuses)
      details.changed(issue.records.map((record) => record.id))
    }
    await Promise.all(loads.map(quietly))
  }

  async function flush() {
    timer = null
    if (held() || running) return
    running = true
    try {
      await apply()
    } finally {
      running = false
      if (!held()) schedule()
    }
  }

  // What waited for the release goes now.
  watch(held, (now) => { if (!now) schedule() }, { flush: 'sync' })

  // Opens the stream (once); `options` go to openEventStream (tests).
  function start(options = {}) {
    if (stream) return
    openedOnce = new Promise((resolve) => {
      const bound = setTimeout(resolve, OPEN_WAIT_MS)
      settleOpen = () => { clearTimeout(bound); resolve() }
    })
    stream = openEventStream({ ...options, onEvent: receive, onState, onUnauthorized: unauthorized })
  }

  const opened = () => openedOnce

  function stop() {
    endOpening()
    stream?.close()
    stream = null
    clearTimeout(timer)
    timer = null
    state.value = 'idle'
  }

  return { state, start, stop, opened, loadDetails }
})
