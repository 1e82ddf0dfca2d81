import { ref, shallowRef } from 'vue'

// The state of one form that edits a record others may change meanwhile
// (for the dialogs store, which makes one per kind of record). `fields`
// names the editable members with their empty values, `form` is the ref
// that holds them as typed (a new one by default); `read(id)` resolves
// to the record as stored {record, version} (or undefined when it cannot be
// read), and `write(id, changes, version)` sends the changed members only,
// expecting `version` (none when null), and resolves to the record stored,
// to {conflict: {record, version}} when the record changed meanwhile, or
// to undefined when it was refused.
//
// open(record) fills the form from the record the page has, then from the
// record read fresh (with its version) once it arrives; `loading` is true
// meanwhile (a save waits for it). save() sends what the person changed
// since. On a conflict the form keeps the person's changes over the record
// as stored now, which becomes the base, and `conflict` holds {record,
// changed, mine}: the record as stored now and the names of the members
// the other person changed and of those the person changed. keepMine()
// sends the person's changes again, expecting the new version;
// takeTheirs() drops them. Each resolves to true once nothing is left to
// send. `saving` is true while a change is on its way.
export function versionedForm({ fields, read, write, form = ref({ ...fields }) }) {
  const base = shallowRef(null)
  const version = shallowRef(null)
  const conflict = shallowRef(null)
  const loading = shallowRef(false)
  const saving = shallowRef(false)
  let opened = 0
  let reading = Promise.resolve()

  const names = Object.keys(fields)
  const value = (record, name) => record?.[name] ?? fields[name]
  const pick = (record) => Object.fromEntries(names.map((name) => [name, value(record, name)]))

  // The members the form changed from the base, with their values.
  function changes() {
    return Object.fromEntries(names.filter((name) => form.value[name] !== value(base.value, name)).map((name) => [name, form.value[name]]))
  }

  async function open(record) {
    const serial = ++opened
    // A copy: the record the page has may change under the form (a change
    // merged from elsewhere), which must not look like the person's.
    base.value = { ...record }
    version.value = null
    conflict.value = null
    form.value = pick(record)
    loading.value = true
    reading = read(record.id)
    const fresh = await reading
    if (serial !== opened) return
    loading.value = false
    if (!fresh?.record) return
    const typed = changes()
    base.value = fresh.record
    version.value = fresh.version
    form.value = { ...pick(fresh.record), ...typed }
  }

  // Ends the form: a later answer to its read is ignored.
  function close() {
    opened += 1
    loading.value = false
    conflict.value = null
  }

  async function save() {
    await reading
    const mine = changes()
    if (!Object.keys(mine).length) return true
    saving.value = true
    try {
      const answer = await write(base.value.id, mine, version.value)
      if (!answer) return false
      if (!answer.conflict) {
        base.value = answer
        return true
      }
      const { record, version: now } = answer.conflict
      const changed = names.filter((name) => value(record, name) !== value(base.value, name))
      base.value = record
      version.value = now
      form.value = { ...pick(record), ...mine }
      conflict.value = { record, changed, mine: Object.keys(mine) }
      return false
    } finally {
      saving.value = false
    }
  }

  function keepMine() {
    conflict.value = null
    return save()
  }

  function takeTheirs() {
    conflict.value = null
    form.value = pick(base.value)
    return true
  }

  return { form, base, version, conflict, loading, saving, open, close, save, keepMine, takeTheirs }
}

// The rows EditConflict.vue shows for `conflict` (of a versionedForm) over
// the form `form`: one per member the other person changed, labelled from
// `labels` (name to label), with their value and the person's own, each
// as show(name, value) gives it.
export function conflictRows(conflict, form, labels, show = (name, value) => value) {
  if (!conflict) return []
  return conflict.changed.map((name) => ({
    label: labels[name] ?? name,
    theirs: show(name, conflict.record[name]) ?? '',
    mine: conflict.mine.includes(name) ? show(name, form[name]) ?? '' : null,
  }))
}
