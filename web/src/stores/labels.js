import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The labels of every project, as GET /api/projects/{id}/labels lists them
// ({id, project_id, name, color}), held shallowly; `byId` maps an id to
// its label for the cards, and `managing` is the project whose labels
// dialog is open. A colour is a key of the palette
// (board/palette.js). The actions resolve to their payload, or to
// undefined when the server refused (the failure is shown by the shared
// feedback, and nothing changes).
export const useLabelsStore = defineStore('labels', () => {
  const api = useApi()
  const labels = shallowRef([])
  // The project whose labels dialog is open, or null.
  const managing = shallowRef(null)
  const byId = computed(() => new Map(labels.value.map((l) => [l.id, l])))

  const ofProject = (projectId) => labels.value.filter((l) => l.project_id === projectId)

  // Replaces the list with the labels of the projects given (their ids).
  async function findAll(projectIds) {
    const lists = await Promise.all(projectIds.map((id) => api.get({ url: `/api/projects/${id}/labels` })))
    labels.value = lists.flatMap((list) => list ?? [])
  }

  async function create(projectId, { name, color }) {
    const label = await api.post({ url: `/api/projects/${projectId}/labels`, body: { name, color } })
    if (label) merge([label], [])
    return label
  }

  async function update(id, changes) {
    const label = await api.put({ url: `/api/labels/${id}`, body: changes })
    if (label) merge([label], [])
    return label
  }

  // How many cards carry label `id` (to ask before deleting it).
  async function cardsOf(id) {
    return (await api.get({ url: `/api/labels/${id}` }))?.cards
  }

  // Deletes label `id` (its cards lose it); resolves to true when deleted.
  async function remove(id) {
    const answer = await api.exchange('delete', { url: `/api/labels/${id}` })
    if (!answer) return false
    merge([], [id])
    return true
  }

  // Merges changes made elsewhere: `records` replace or join the list, the
  // ids in `gone` leave it.
  function merge(records, gone) {
    const list = labels.value.filter((l) => !gone.includes(l.id) && !records.some((r) => r.id === l.id))
    labels.value = [...list, ...records].sort((a, b) => a.project_id - b.project_id || a.name.localeCompare(b.name))
  }

  // Opens the labels dialog of a project, its labels read fresh.
  async function manage(project) {
    managing.value = project
    const list = await api.get({ url: `/api/projects/${project.id}/labels` })
    if (list) merge(list, labels.value.filter((l) => l.project_id === project.id && !list.some((n) => n.id === l.id)).map((l) => l.id))
  }

  return { labels, byId, managing, ofProject, findAll, create, update, cardsOf, remove, merge, manage }
})
