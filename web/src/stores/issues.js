import { shallowRef, toRaw, triggerRef } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The messages and console lines here are part of the published behaviour: see README.md, "Names and messages kept as published".
// The issues as the API lists them, and `issuesObj`, their grouping by
// status name that the board shows. Both are held shallowly: the records
// are plain objects, never made reactive, and a change shows only when a
// list or the grouping is replaced (or the list is triggered). `revision`
// counts the changes merged into the list in place (see merge).
export const useIssuesStore = defineStore('issues', () => {
  const api = useApi('/api/issues')
  const issues = shallowRef([])
  const issuesObj = shallowRef({})
  const revision = shallowRef(0)

  // The records by id, built once per issue list on first use.
  let byId = new Map()
  let byIdOf = null
  function indexed() {
    if (byIdOf !== issues.value) {
      byId = new Map(issues.value.map((issue) => [issue.id, issue]))
      byIdOf = issues.value
    }
    return byId
  }

  // Replaces the list with the API's list, each card with the fields of its
  // details (?include=card: see board/face.js); raises "No issues found."
  // without a payload, and writes the count of records to the console
  // otherwise (never the records: the console would keep them alive).
  async function findAll() {
    const payload = await api.get({ query: 'include=card' })
    if (!payload) throw new Error('No issues found.')
    console.log(`issues: ${payload.length} loaded`)
    issues.value = payload
  }

  // Creates an issue from a CreateIssueDTO, appends the created issue and
  // resolves to it; without a payload nothing happens (undefined).
  async function create(record) {
    const payload = await api.post({ body: record })
    if (!payload) return undefined
    issues.value.push(payload)
    if (byIdOf === issues.value) byId.set(payload.id, payload)
    triggerRef(issues)
    return payload
  }

  // Reads issue `id` as stored: resolves to {record, version} (the
  // version to expect when changing it) or to undefined.
  const read = (id) => api.read(id)

  // Sends the changed members {name, description, project_id} of issue
  // `id`, expecting `version` (If-Match) unless it is null, and puts the
  // issue read back in place of the listed one, keeping its place on the
  // board. Resolves to it; to {conflict: {record, version}} when the issue
  // changed meanwhile (409: nothing was stored, and the issue as stored now
  // is put in place); or to undefined (no change).
  async function update(id, changes, version = null) {
    const answer = await api.write(id, changes, version)
    if (!answer) return undefined
    issues.value = issues.value.map((issue) => (issue.id === id ? { ...issue, ...answer.record } : issue))
    return answer.conflict ? { conflict: answer } : answer.record
  }

  // Deletes issue `id` and takes it out of the list; resolves to true when
  // the server deleted it.
  async function remove(id) {
    const payload = await api.del({ param: id })
    if (!payload) return false
    issues.value = issues.value.filter((issue) => issue.id !== id)
    return true
  }

  // Sends a column's order {status_id, positions, expected} and resolves to
  // the payload (the updated ids), to {changed: ids} when the server found
  // the column changed since the page saw it as `expected` (409; the ids
  // are the column's order now, and nothing was stored) or to undefined.
  // On success the listed issues take the status and the positions that
  // the server stored (the message's status, the list index), so a later
  // grouping shows the same columns as the board after the drop. Touches
  // only the listed records.
  async function updatePositions(record) {
    const answer = await api.exchange('post', { param: 'positions', body: record }, [409])
    if (answer?.status === 409) return { changed: answer.data ?? [] }
    const payload = answer?.data
    console.log(payload ? `positions: ${payload.length} stored` : payload)
    if (!payload) return undefined
    const records = indexed()
    ;(record.positions ?? []).forEach((id, index) => {
      const issue = records.get(id)
      if (!issue) return
      issue.status_id = record.status_id
      issue.position = index
    })
    return payload
  }

  // Rebuilds `issuesObj` from the given statuses: under each status's name
  // the issues of that status, ordered by their position (stably, so ties
  // keep the order of `issues`). A later status with the same name replaces
  // an earlier one's list; issues of unknown statuses are left out. One
  // pass over the issues, then a sort of each column.
  function genIssuesObj(statusList) {
    const columns = new Map(statusList.map((status) => [status.id, []]))
    for (const issue of issues.value) columns.get(issue.status_id)?.push(issue)
    // Entries rather than assignments, so that any name (even "__proto__")
    // becomes an ordinary key.
    const entries = statusList.map((status) => [
      status.name,
      columns.get(status.id).sort((a, b) => a.position - b.position),
    ])
    issuesObj.value = Object.fromEntries(entries)
  }

  // Puts a column's new list (after a drag and drop) under its status
  // name; the other columns keep their lists as they are. The list may hold
  // reactive proxies of the records (the drag-and-drop container keeps the
  // dragged element in its reactive state): the column takes the records
  // themselves, so that each card is one object everywhere.
  function setColumn(name, list) {
    issuesObj.value = { ...issuesObj.value, [name]: list.map((issue) => toRaw(issue)) }
  }

  // Merges changes made elsewhere: `records` (issues read back one by one)
  // replace the listed ones in place or join the list, and the issues of
  // the ids in `gone` leave it. The list is changed in place without a
  // regrouping: only the columns of the statuses involved (each record's
  // status before and after) are rebuilt from the column they had, in
  // position order (stably). Bumps `revision`.
  function merge(records, gone, statusList) {
    const list = issues.value
    const known = indexed()
    const touched = new Set()
    const removed = new Set()
    for (const id of gone) {
      const old = known.get(id)
      if (!old) continue
      touched.add(old.status_id)
      removed.add(old)
      known.delete(id)
    }
    const merged = []
    for (const fresh of records) {
      const old = known.get(fresh.id)
      if (old) {
        touched.add(old.status_id)
        Object.assign(old, fresh)
        merged.push(old)
      } else {
        list.push(fresh)
        known.set(fresh.id, fresh)
        merged.push(fresh)
      }
      touched.add(fresh.status_id)
    }
    if (removed.size) {
      let kept = 0
      for (const issue of list) if (!removed.has(issue)) list[kept++] = issue
      list.length = kept
    }
    // The grouping's rule: of statuses sharing a name the later one counts.
    const byName = new Map(statusList.map((status) => [status.name, status]))
    const columns = { ...issuesObj.value }
    const rebuilt = []
    for (const status of statusList) {
      if (!touched.has(status.id) || byName.get(status.name) !== status) continue
      // An upsert by id: each card once, as the listed record, in the
      // column of its status only.
      const before = Object.hasOwn(columns, status.name) ? columns[status.name] : []
      const present = new Set()
      const column = []
      for (const issue of [...before, ...merged]) {
        const record = known.get(issue.id)
        if (!record || present.has(record.id) || record.status_id !== status.id) continue
        present.add(record.id)
        column.push(record)
      }
      rebuilt.push([status.name, column.sort((a, b) => a.position - b.position)])
    }
    // Entries, so that any name becomes an ordinary key.
    if (rebuilt.length) issuesObj.value = { ...columns, ...Object.fromEntries(rebuilt) }
    revision.value += 1
  }

  return { issues, issuesObj, revision, merge, findAll, read, create, update, remove, updatePositions, genIssuesObj, setColumn }
})
