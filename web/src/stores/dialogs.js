import { ref, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useIssuesStore } from '@/stores/issues'
import { useProjectsStore } from '@/stores/projects'
import { useStatusesStore } from '@/stores/statuses'
import { useBoardStore } from '@/stores/board'
import { useFeedbackStore } from '@/stores/feedback'
import { useDetailsStore } from '@/stores/details'
import { versionedForm } from '@/stores/versionedForm'
import { useApi } from '@/api/useApi'

// The board's dialogs, one of each for the whole board (BoardDialogs.vue),
// the column edited in place and the column being added. `kind` is the
// dialog open, or null: "edit", "delete", "details", "project", "column"
// (deleting a column) or "shortcuts" (the keyboard's sheet), for the
// record `issue` or `status`; `form` holds
// the fields of "edit" and "project" (filled when the dialog opens).
// `renamingId` is the id of the column whose name and description are
// edited in place (`columnForm`), if any; `limitingId` the id of the
// column whose limit of cards is being set (ColumnLimitForm.vue); `adding` is {after} while a new
// column is being written (`draft`) next to the column `after` (null from
// the empty board), `creatingColumn` true while it is sent;
// `removingProject` the project whose deletion awaits its confirmation.
// `from` is the element a dialog was opened from (a card, a menu's
// button); takeOrigin hands it back once, to give it the focus again when
// the dialog has closed (a dialog opened from another keeps the first
// one's).
//
// "edit" and the column form read their record fresh when they open and
// send only what the person changed, expecting the version they read
// (versionedForm.js): when someone else changed the record meanwhile they
// show both changes (`edit.conflict`, `columnForm.conflict`) with "keep
// mine" and "take theirs". Each action is a person's action for the
// feedback store and closes its dialog once the server took the change; a
// refusal keeps it open (its message is shown), except a column's or a
// project's deletion, which says why and closes.
//
// findLinked(id) reads the card of a link that the loaded board does not
// hold (as the board lists cards, ?include=card) and merges it in when it
// exists; where it does not, the server's "issue not found" is shown.
//
// On a board with accounts "edit" also chooses the card's assignees
// (`assignees`, the ids; filled from the card when it opens): they are sent
// once the card's own fields were stored, and only when the set changed; a
// refusal keeps the dialog open with its message.
export const useDialogsStore = defineStore('dialogs', () => {
  const issues = useIssuesStore()
  const projects = useProjectsStore()
  const statuses = useStatusesStore()
  const board = useBoardStore()
  const feedback = useFeedbackStore()
  const cards = useApi('/api/issues')
  const details = useDetailsStore()

  const kind = shallowRef(null)
  const issue = shallowRef(null)
  const status = shallowRef(null)
  const form = ref({ name: '', description: '', project_id: null })
  const renamingId = shallowRef(null)
  const limitingId = shallowRef(null)
  const adding = shallowRef(null)
  const draft = ref({ name: '', description: '' })
  const creatingColumn = shallowRef(false)
  const removingProject = shallowRef(null)
  const assignees = shallowRef([])
  let assigned = []
  let origin = null

  const edit = versionedForm({ fields: { name: '', description: '', project_id: null }, read: issues.read, write: issues.update, form })
  const columnForm = versionedForm({ fields: { name: '', description: '' }, read: statuses.read, write: statuses.update })

  function open(which, { issue: record = null, status: column = null, from = null } = {}) {
    if (kind.value === null) origin = from
    edit.close()
    kind.value = which
    issue.value = record
    status.value = column
    if (which === 'edit') {
      edit.open(record)
      assigned = [...(record?.assignee_ids ?? [])]
      assignees.value = assigned
    }
    if (which === 'project') form.value = { name: '', description: '', project_id: null }
  }

  function close() {
    edit.close()
    kind.value = null
  }

  function takeOrigin() {
    const el = origin
    origin = null
    return el
  }

  // Opens the column `id` for editing in place (null ends it).
  function rename(id) {
    renamingId.value = id
    columnForm.close()
    const column = statuses.statuses.find((s) => s.id === id)
    if (column) columnForm.open(column)
  }

  // Opens the form of the limit of cards of column `id` (null ends it).
  function limitColumn(id) {
    limitingId.value = id
  }

  // Sets the limit of column `id` (a number, or null for none); the form
  // ends once it is stored.
  async function saveLimit(id, limit) {
    feedback.begin()
    if (await statuses.setLimit(id, limit)) limitColumn(null)
  }

  // Ends the form of a column once `done` (what a form action resolved to).
  function renamed(done) {
    if (done) rename(null)
  }

  const saveColumn = async () => { feedback.begin(); renamed(await columnForm.save()) }
  const keepMyColumn = async () => { feedback.begin(); renamed(await columnForm.keepMine()) }
  const takeTheirColumn = () => renamed(columnForm.takeTheirs())

  // Opens the form for a new column next to the column `after` (its id; null
  // from the empty board). Nothing is created before "save".
  function addColumn(after = null) {
    draft.value = { name: '', description: '' }
    adding.value = { after }
  }

  function cancelColumn() {
    adding.value = null
  }

  // Creates the column written in the form; the server puts it last, and
  // the column order message then places it right after the column whose
  // menu was used.
  async function createColumn() {
    if (creatingColumn.value) return
    feedback.begin()
    const after = adding.value?.after ?? null
    creatingColumn.value = true
    const created = await statuses.create({ name: draft.value.name, description: draft.value.description })
    creatingColumn.value = false
    if (!created) return
    adding.value = null
    const order = statuses.statuses.map((s) => s.id).filter((id) => id !== created.id)
    const at = order.indexOf(after)
    if (at === -1 || at === order.length - 1) return
    order.splice(at + 1, 0, created.id)
    await statuses.reorder(order)
  }

  // Sends the assignees chosen in "edit" when they are not the set the
  // card had; resolves to true once nothing is left to send.
  async function saveAssignees() {
    const ids = assignees.value
    const same = ids.length === assigned.length && ids.every((id) => assigned.includes(id))
    if (same) return true
    if (!(await details.assign(issue.value.id, ids))) return false
    assigned = ids
    return true
  }

  // Sends only what changed; an unchanged form just closes.
  async function saveIssue() {
    feedback.begin()
    const chosen = form.value.project_id !== (edit.base.value?.project_id ?? null) ? form.value.project_id : null
    if (!(await edit.save()) || !(await saveAssignees())) return
    if (chosen) board.chooseProject(chosen)
    close()
  }

  async function keepMine() {
    feedback.begin()
    if ((await edit.keepMine()) && (await saveAssignees())) close()
  }

  // Takes the other person's fields; the assignees chosen are still sent.
  async function takeTheirs() {
    if (edit.takeTheirs() && (await saveAssignees())) close()
  }

  async function removeIssue() {
    const ticket = feedback.begin()
    if (!(await issues.remove(issue.value.id))) return
    feedback.notify('Issue deleted', { ticket })
    close()
  }

  async function removeColumn() {
    feedback.begin()
    const column = status.value
    const held = issues.issues.filter((i) => i.status_id === column.id).length
    if (await statuses.remove(column.id)) return close()
    if (held) feedback.notify(`This column still holds ${held} issues`)
    close()
  }

  async function saveProject() {
    feedback.begin()
    try {
      await projects.create({ name: form.value.name, description: form.value.description })
      board.chooseProject(projects.projects.at(-1).id)
      close()
    } catch {
      // The failure is already shown.
    }
  }

  // Asks before deleting `project`; removeProject deletes it. A refusal
  // while cards still use it names their count (from the issue list) in
  // place of the database's text.
  function askRemoveProject(project) {
    removingProject.value = project
  }

  async function removeProject() {
    feedback.begin()
    const project = removingProject.value
    removingProject.value = null
    if (!project) return
    const held = issues.issues.filter((i) => i.project_id === project.id).length
    try {
      await projects.remove(project.id)
    } catch {
      if (held) feedback.notify(`This project still holds ${held} issues`)
    }
  }

  async function findLinked(id) {
    const record = await cards.get({ param: id, query: 'include=card' })
    if (record && !issues.issues.some((i) => i.id === id)) issues.merge([record], [], statuses.statuses)
  }

  return {
    findLinked,
    limitingId, limitColumn, saveLimit,
    kind, issue, status, form, assignees, edit, renamingId, columnForm, adding, draft, creatingColumn, removingProject,
    open, close, takeOrigin, rename, saveColumn, keepMyColumn, takeTheirColumn, addColumn, cancelColumn, createColumn,
    saveIssue, keepMine, takeTheirs, removeIssue, removeColumn, saveProject, askRemoveProject, removeProject,
  }
})
