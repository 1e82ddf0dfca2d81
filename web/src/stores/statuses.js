import { shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The messages and console lines here are part of the published behaviour: see README.md, "Names and messages kept as published".
// The statuses, the board's columns, in the API's order (by position),
// held shallowly (the list is replaced, never changed in place). The
// actions other than findAll resolve to their payload, or to undefined
// when the server refused (and then change nothing).
export const useStatusesStore = defineStore('statuses', () => {
  const api = useApi('/api/statuses')
  const statuses = shallowRef([])

  // Replaces the list with the API's list, each column with its limit of
  // cards (`wip_limit`, null for none: ?include=limits); writes the count of records (or
  // the missing payload) to the console and raises "no found" without one.
  async function findAll() {
    const payload = await api.get({ query: 'include=limits' })
    console.log(payload ? `statuses: ${payload.length} loaded` : payload)
    if (!payload) throw new Error('no found')
    statuses.value = payload
  }

  // Creates a status {name, description}; the server puts it after the
  // last one, and so does the list.
  async function create(record) {
    const payload = await api.post({ body: { name: record.name, description: record.description } })
    if (payload) statuses.value = [...statuses.value, payload]
    return payload
  }

  // Reads status `id` as stored: resolves to {record, version} (the
  // version to expect when changing it) or to undefined.
  const read = (id) => api.read(id)

  // Sends the changed members {name, description} of status `id`,
  // expecting `version` (If-Match) unless it is null, and puts the answer
  // in place of the listed status. Resolves to it; to {conflict: {record,
  // version}} when the status changed meanwhile (409: nothing was stored,
  // and the status as stored now is put in place); or to undefined.
  async function update(id, changes, version = null) {
    const answer = await api.write(id, changes, version)
    if (!answer) return undefined
    statuses.value = statuses.value.map((s) => (s.id === id ? answer.record : s))
    return answer.conflict ? { conflict: answer } : answer.record
  }

  // Sets the limit of cards of status `id` (a number, or null for none)
  // and puts the status answered in its place.
  async function setLimit(id, limit) {
    const payload = await api.put({ param: `${id}/limit`, body: { limit } })
    if (payload) statuses.value = statuses.value.map((s) => (s.id === id ? payload : s))
    return payload
  }

  // Deletes status `id` and takes it out of the list.
  async function remove(id) {
    const payload = await api.del({ param: id })
    if (payload) statuses.value = statuses.value.filter((s) => s.id !== id)
    return payload
  }

  // Stores the columns' order (a list of all status ids); on success the
  // list takes that order, each status its index as position.
  async function reorder(ids) {
    const payload = await api.post({ param: 'positions', body: { positions: ids } })
    if (!payload) return undefined
    const byId = new Map(statuses.value.map((s) => [s.id, s]))
    statuses.value = ids.filter((id) => byId.has(id)).map((id, position) => ({ ...byId.get(id), position }))
    return payload
  }

  // Merges changes made elsewhere: `records` (statuses read back one by
  // one) replace the listed ones or join the list, the ids in `gone` leave
  // it, and the list is ordered by position again (stably).
  function merge(records, gone) {
    const byId = new Map(statuses.value.map((s) => [s.id, s]))
    for (const id of gone) byId.delete(id)
    for (const record of records) byId.set(record.id, record)
    statuses.value = [...byId.values()].sort((a, b) => a.position - b.position)
  }

  return { setLimit, statuses, merge, findAll, read, create, update, remove, reorder }
})
