import { ref } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The issues as the API lists them, and `issuesObj`, their grouping by
// status name that the board shows.
export const useIssuesStore = defineStore('issues', () => {
  const api = useApi('/api/issues')
  const issues = ref([])
  const issuesObj = ref({})

  // Replaces the list with the API's list; raises "No issues found."
  // without a payload, and writes the payload to the console otherwise.
  async function findAll() {
    const payload = await api.get()
    if (!payload) throw new Error('No issues found.')
    console.log(payload)
    issues.value = payload
  }

  // Creates an issue from a CreateIssueDTO and appends the created issue;
  // without a payload nothing happens.
  async function create(record) {
    const payload = await api.post({ body: record })
    if (payload) issues.value.push(payload)
  }

  // Sends a column's order {status_id, positions} and resolves to the
  // payload (the updated ids) or to undefined. On success the listed
  // issues take the status and the positions that the server stored (the
  // message's status, the list index), so a later grouping shows the same
  // columns as the board after the drop.
  async function updatePositions(record) {
    const payload = await api.post({ param: 'positions', body: record })
    console.log(payload)
    if (!payload) return undefined
    const byId = new Map(issues.value.map((issue) => [issue.id, issue]))
    ;(record.positions ?? []).forEach((id, index) => {
      const issue = byId.get(id)
      if (!issue) return
      issue.status_id = record.status_id
      issue.position = index
    })
    return payload
  }

  // Rebuilds `issuesObj` from the given statuses: under each status's name
  // the issues of that status, ordered by their position (stably, so ties
  // keep the order of `issues`). A later status with the same name replaces
  // an earlier one's list; issues of unknown statuses are left out.
  function genIssuesObj(statusList) {
    // Entries rather than assignments, so that any name (even "__proto__")
    // becomes an ordinary key.
    const entries = statusList.map((status) => [
      status.name,
      issues.value.filter((issue) => issue.status_id === status.id).sort((a, b) => a.position - b.position),
    ])
    issuesObj.value = Object.fromEntries(entries)
  }

  return { issues, issuesObj, findAll, create, updatePositions, genIssuesObj }
})
