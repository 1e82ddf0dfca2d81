import { computed, ref, watch } from 'vue'
import { defineStore } from 'pinia'
import { useProjectsStore } from '@/stores/projects'
import { useStatusesStore } from '@/stores/statuses'
import { useAccountStore } from '@/stores/account'
import { makeMatcher } from '@/board/filter'

// The board's view settings: the search text (applied a little after the
// last key stroke), the projects whose cards are hidden and the project
// chosen last for a new card. The hidden projects and the last project
// survive a reload (local storage).
export const SEARCH_DELAY = 150
const HIDDEN_KEY = 'board.hiddenProjects'
const LAST_KEY = 'board.lastProject'

function readJSON(key, fallback) {
  try {
    const value = JSON.parse(window.localStorage.getItem(key))
    return value ?? fallback
  } catch {
    return fallback
  }
}

export const useBoardStore = defineStore('board', () => {
  const projects = useProjectsStore()
  const statuses = useStatusesStore()
  const account = useAccountStore()
  const search = ref('')
  const query = ref('')
  const hidden = ref(new Set(readJSON(HIDDEN_KEY, [])))
  const lastProject = ref(readJSON(LAST_KEY, null))

  let timer = null
  watch(search, (text) => {
    clearTimeout(timer)
    if (!text) query.value = ''
    else timer = setTimeout(() => { query.value = text }, SEARCH_DELAY)
  })

  const projectsById = computed(() => new Map(projects.projects.map((p) => [p.id, p])))
  // What the search's conditions need to know (board/query.js): who "me"
  // is and which column counts as done.
  const searchContext = computed(() => ({
    me: account.account?.id ?? null,
    lastStatusId: statuses.statuses.at(-1)?.id ?? null,
  }))
  // The card test, or null while every card is shown.
  const matcher = computed(() => makeMatcher(query.value, hidden.value, projectsById.value, searchContext.value))

  function toggleProject(id) {
    const next = new Set(hidden.value)
    if (next.has(id)) next.delete(id)
    else next.add(id)
    hidden.value = next
    window.localStorage.setItem(HIDDEN_KEY, JSON.stringify([...next]))
  }

  function chooseProject(id) {
    lastProject.value = id
    window.localStorage.setItem(LAST_KEY, JSON.stringify(id))
  }

  // The project a new card starts with: the last chosen, else the first.
  const defaultProject = computed(() => {
    const list = projects.projects
    return list.some((p) => p.id === lastProject.value) ? lastProject.value : list[0]?.id
  })

  return { search, query, hidden, matcher, projectsById, defaultProject, toggleProject, chooseProject }
})
