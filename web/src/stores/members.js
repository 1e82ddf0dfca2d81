import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { exchange } from '@/api/client'

// Who may see a project, for admins: the members dialog of the project list
// and the list's lock marks.
//
// `restricted` maps a project's id to whether it is open to its members only,
// as last read or saved (the list's marks; `mark(ids)` reads those not asked
// for yet, GET /api/projects/{id}/members each). `open(project)` opens the dialog:
// `project` is then that project, `draft` its access as it is being edited
// ({restricted, members: [{account_id, name, email, role}]}, null until read)
// and `accounts` every account (GET /api/accounts), of which `candidates` are
// the active ones not yet members. `add`, `setRole`, `remove` and
// `setRestricted` change the draft only; `save()` sends it whole (PUT, which
// replaces the set), takes the server's answer and closes the dialog.
// `loading` and `saving` are true while those requests run; `failure` is the
// last refusal's text (cleared by the next request). An answer that arrives
// after the dialog was closed or opened for another project is dropped.
export const PROJECT_ROLES = ['editor', 'viewer']

export const useMembersStore = defineStore('members', () => {
  const restricted = shallowRef({})
  const project = shallowRef(null)
  const draft = shallowRef(null)
  const accounts = shallowRef([])
  const loading = shallowRef(false)
  const saving = shallowRef(false)
  const failure = shallowRef('')
  let serial = 0

  const candidates = computed(() => {
    const members = new Set((draft.value?.members ?? []).map((m) => m.account_id))
    return accounts.value.filter((a) => a.active && !members.has(a.id))
  })

  const path = (id) => `/api/projects/${id}/members`

  function remember(id, isRestricted) {
    restricted.value = { ...restricted.value, [id]: Boolean(isRestricted) }
  }

  // The ids whose mark was asked for already (once each: a refusal is not
  // asked again).
  const asked = new Set()
  async function mark(ids) {
    const unknown = ids.filter((id) => !asked.has(id) && !Object.hasOwn(restricted.value, id))
    for (const id of unknown) asked.add(id)
    await Promise.all(unknown.map(async (id) => {
      const r = await exchange('get', path(id))
      if (r.status === 200) remember(id, r.data?.restricted)
    }))
  }

  function take(data) {
    draft.value = {
      restricted: Boolean(data?.restricted),
      members: (data?.members ?? []).map(({ account_id, name, email, role }) => ({ account_id, name, email, role })),
    }
  }

  async function open(which) {
    const mine = ++serial
    project.value = which
    draft.value = null
    failure.value = ''
    loading.value = true
    const [members, list] = await Promise.all([exchange('get', path(which.id)), exchange('get', '/api/accounts')])
    if (mine !== serial) return
    loading.value = false
    if (list.status === 200) accounts.value = list.data ?? []
    if (members.status !== 200) {
      failure.value = members.message
      return
    }
    if (list.status !== 200) failure.value = list.message
    take(members.data)
    remember(which.id, draft.value.restricted)
  }

  function close() {
    serial += 1
    project.value = null
    draft.value = null
    loading.value = false
    saving.value = false
    failure.value = ''
  }

  function change(members, isRestricted = draft.value.restricted) {
    draft.value = { restricted: isRestricted, members }
  }

  function setRestricted(value) {
    if (draft.value) change(draft.value.members, Boolean(value))
  }

  function add(accountId, role) {
    const found = candidates.value.find((a) => a.id === accountId)
    if (!draft.value || !found || !PROJECT_ROLES.includes(role)) return
    change([...draft.value.members, { account_id: found.id, name: found.name, email: found.email, role }])
  }

  function setRole(accountId, role) {
    if (!draft.value || !PROJECT_ROLES.includes(role)) return
    change(draft.value.members.map((m) => (m.account_id === accountId ? { ...m, role } : m)))
  }

  function remove(accountId) {
    if (draft.value) change(draft.value.members.filter((m) => m.account_id !== accountId))
  }

  async function save() {
    if (!draft.value || saving.value) return false
    const mine = serial
    const id = project.value.id
    saving.value = true
    failure.value = ''
    const body = {
      restricted: draft.value.restricted,
      members: draft.value.members.map(({ account_id, role }) => ({ account_id, role })),
    }
    const r = await exchange('put', path(id), body)
    if (mine !== serial) return false
    saving.value = false
    if (r.status !== 200) {
      failure.value = r.message
      return false
    }
    remember(id, r.data?.restricted)
    close()
    return true
  }

  return {
    restricted, project, draft, accounts, loading, saving, failure, candidates,
    mark, open, close, setRestricted, add, setRole, remove, save,
  }
})
