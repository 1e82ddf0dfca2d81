import { computed, ref, shallowRef, watch } from 'vue'
import { defineStore } from 'pinia'
import { useProjectsStore } from '@/stores/projects'
import { useStatusesStore } from '@/stores/statuses'
import { useAccountStore } from '@/stores/account'
import { useLabelsStore } from '@/stores/labels'
import { usePeopleStore } from '@/stores/people'
import { makeMatcher } from '@/board/filter'
import { pickTab } from '@/board/tabs'

// The board's view settings: the search text (applied a little after the
// last key stroke), the projects whose cards are hidden, the project
// chosen last for a new card and the column a phone shows (`tab`, the
// status chosen with chooseTab or stepTab: kept while the list of statuses
// is reloaded and when columns are added, moved or removed; when it is
// removed, the column that takes its place, see board/tabs.js). The hidden
// projects, the last project and the tab survive a reload (local storage).
export const SEARCH_DELAY = 150
const HIDDEN_KEY = 'board.hiddenProjects'
const LAST_KEY = 'board.lastProject'
const TAB_KEY = 'board.tab'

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
  const labels = useLabelsStore()
  const people = usePeopleStore()
  // The time the due dates are shown against, moved on every minute.
  const now = shallowRef(new Date())
  setInterval(() => { now.value = new Date() }, 60_000)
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
  // What the cards' details and the search's conditions need to know
  // (board/face.js, board/query.js): who "me" is, which column counts as
  // done, the labels and people by id, and the time.
  const details = computed(() => ({
    me: account.account?.id ?? null,
    lastStatusId: statuses.statuses.at(-1)?.id ?? null,
    labels: labels.byId,
    people: people.byId,
    now: now.value,
  }))
  // The card test, or null while every card is shown.
  const matcher = computed(() => makeMatcher(query.value, hidden.value, projectsById.value, details.value))

  // The search's common conditions, offered as chips beside the field
  // (board/query.js): a chip adds its word to the search, or takes it out.
  const hasTerm = (term) => search.value.split(/\s+/).includes(term)
  function toggleTerm(term) {
    const kept = search.value.split(/\s+/).filter((w) => w && w !== term)
    search.value = (hasTerm(term) ? kept : [...kept, term]).join(' ')
  }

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

  // The choice {id, index} behind `tab`; it follows the column shown, so
  // that its index is that column's latest place.
  const chosenTab = ref(readJSON(TAB_KEY, null))
  const tab = computed(() => pickTab(statuses.statuses, chosenTab.value))
  function keepTab(id, index) {
    if (chosenTab.value?.id === id && chosenTab.value?.index === index) return
    chosenTab.value = { id, index }
    window.localStorage.setItem(TAB_KEY, JSON.stringify(chosenTab.value))
  }
  watch([tab, () => statuses.statuses], ([shown, list]) => {
    if (shown) keepTab(shown.id, list.indexOf(shown))
  })

  // Shows the column of status `id`.
  function chooseTab(id) {
    const index = statuses.statuses.findIndex((s) => s.id === id)
    if (index >= 0) keepTab(id, index)
  }

  // Shows the column `step` places after (before, when negative) the one
  // shown; nothing past either end.
  function stepTab(step) {
    const list = statuses.statuses
    const next = list[list.indexOf(tab.value) + step]
    if (tab.value && next) chooseTab(next.id)
  }

  return { search, query, hidden, matcher, details, projectsById, hasTerm, toggleTerm, defaultProject, toggleProject, chooseProject, tab, chooseTab, stepTab }
})
