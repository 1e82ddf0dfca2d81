import { ref } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The messages and console lines here are part of the published behaviour: see README.md, "Names and messages kept as published".
// The projects, as the API lists them. Every action writes its payload (or
// its absence; for a load, the count of records) to the console and raises
// "no found" without one, leaving the list as it was.
export const useProjectsStore = defineStore('projects', () => {
  const api = useApi('/api/projects')
  const projects = ref([])

  function expect(payload, line = payload) {
    console.log(line)
    if (!payload) throw new Error('no found')
    return payload
  }

  // Replaces the list with the API's list.
  async function findAll() {
    const payload = await api.get()
    projects.value = expect(payload, payload ? `projects: ${payload.length} loaded` : payload)
  }

  // Creates a project from record.name and record.description and appends
  // the created project.
  async function create(record) {
    const body = { name: record.name, description: record.description }
    projects.value.push(expect(await api.post({ body })))
  }

  // Updates project `id` from record.name and record.description and puts
  // the answer in place of the listed project.
  async function update(id, record) {
    const body = { name: record.name, description: record.description }
    const project = expect(await api.put({ param: id, body }))
    const index = projects.value.findIndex((p) => p.id === id)
    if (index !== -1) projects.value[index] = project
  }

  // Removes project `id` and takes it out of the list.
  async function remove(id) {
    expect(await api.del({ param: id }))
    const index = projects.value.findIndex((p) => p.id === id)
    if (index !== -1) projects.value.splice(index, 1)
  }

  // Merges changes made elsewhere: `records` (projects read back one by
  // one) replace the listed ones in place or are appended, and the ids in
  // `gone` leave the list.
  function merge(records, gone) {
    const list = projects.value.filter((p) => !gone.includes(p.id))
    for (const record of records) {
      const index = list.findIndex((p) => p.id === record.id)
      if (index === -1) list.push(record)
      else list[index] = record
    }
    projects.value = list
  }

  return { projects, merge, findAll, create, update, remove }
})
