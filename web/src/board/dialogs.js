import { reactive } from 'vue'

// The board's dialogs, one of each for the whole board (BoardDialogs.vue):
// which is open and for what. `kind` is "edit", "delete", "details",
// "project" or "column" (deleting a column); `issue` / `status` the record.
export const dialog = reactive({ kind: null, issue: null, status: null })

export function openDialog(kind, { issue = null, status = null } = {}) {
  Object.assign(dialog, { kind, issue, status })
}

export function closeDialog() {
  dialog.kind = null
}

// The column whose name and description are being edited in place, and the
// card picked up with the keyboard (its id), if any.
export const editing = reactive({ statusId: null, pickedId: null })
