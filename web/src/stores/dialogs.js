import { ref, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useIssuesStore } from '@/stores/issues'
import { useProjectsStore } from '@/stores/projects'
import { useStatusesStore } from '@/stores/statuses'
import { useBoardStore } from '@/stores/board'
import { useFeedbackStore } from '@/stores/feedback'

// The board's dialogs, one of each for the whole board (BoardDialogs.vue),
// and the column edited in place. `kind` is the dialog open, or null:
// "edit", "delete", "details", "project" or "column" (deleting a column),
// for the record `issue` or `status`; `form` holds the fields of "edit"
// and "project" (filled when the dialog opens). `renamingId` is the id of
// the column whose name and description are edited in place, if any. Each
// action closes its dialog once the server took the change; a refusal
// keeps it open (its message is shown), except a column's deletion, which
// says why and closes. `from` is the element a dialog was opened from (a
// card, a menu's button); takeOrigin hands it back once, to give it the
// focus again when the dialog has closed (a dialog opened from another
// keeps the first one's).
export const useDialogsStore = defineStore('dialogs', () => {
  const issues = useIssuesStore()
  const projects = useProjectsStore()
  const statuses = useStatusesStore()
  const board = useBoardStore()
  const feedback = useFeedbackStore()

  const kind = shallowRef(null)
  const issue = shallowRef(null)
  const status = shallowRef(null)
  const form = ref({ name: '', description: '', project_id: null })
  const renamingId = shallowRef(null)
  let origin = null

  function open(which, { issue: record = null, status: column = null, from = null } = {}) {
    if (kind.value === null) origin = from
    kind.value = which
    issue.value = record
    status.value = column
    if (which === 'edit') form.value = { name: record.name, description: record.description ?? '', project_id: record.project_id }
    if (which === 'project') form.value = { name: '', description: '', project_id: null }
  }

  function close() {
    kind.value = null
  }

  function takeOrigin() {
    const el = origin
    origin = null
    return el
  }

  function rename(id) {
    renamingId.value = id
  }

  // Adds a column at the end and opens it for renaming.
  async function addColumn() {
    const created = await statuses.create({ name: 'new column', description: '' })
    if (created) renamingId.value = created.id
  }

  // Sends only what changed; an unchanged form just closes.
  async function saveIssue() {
    const record = issue.value
    const changes = {}
    for (const key of ['name', 'description', 'project_id']) {
      if (form.value[key] !== (record[key] ?? (key === 'description' ? '' : null))) changes[key] = form.value[key]
    }
    if (Object.keys(changes).length && !(await issues.update(record.id, changes))) return
    if (changes.project_id) board.chooseProject(changes.project_id)
    close()
  }

  async function removeIssue() {
    if (await issues.remove(issue.value.id)) close()
  }

  async function removeColumn() {
    const column = status.value
    const held = issues.issues.filter((i) => i.status_id === column.id).length
    if (await statuses.remove(column.id)) return close()
    if (held) feedback.notify(`This column still holds ${held} issues`)
    close()
  }

  async function saveProject() {
    try {
      await projects.create({ name: form.value.name, description: form.value.description })
      board.chooseProject(projects.projects.at(-1).id)
      close()
    } catch {
      // The failure is already shown.
    }
  }

  return { kind, issue, status, form, renamingId, open, close, takeOrigin, rename, addColumn, saveIssue, removeIssue, removeColumn, saveProject }
})
