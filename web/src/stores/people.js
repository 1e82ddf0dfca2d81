import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The people a card can be assigned to: the active accounts as GET
// /api/people lists them ({id, name}), with `byId` for the cards. A board
// without accounts has none, and nothing is asked.
export const usePeopleStore = defineStore('people', () => {
  const api = useApi('/api/people')
  const people = shallowRef([])
  const byId = computed(() => new Map(people.value.map((p) => [p.id, p])))

  async function load() {
    const list = await api.get()
    if (list) people.value = list
  }

  return { people, byId, load }
})

// The initials of a name: the first letters of its first and last words
// ("Ada Lovelace" → "AL", "Zola" → "Z"), upper case.
export function initials(name) {
  const words = (name ?? '').trim().split(/\s+/).filter(Boolean)
  if (words.length === 0) return '?'
  const first = [...words[0]][0]
  const last = words.length > 1 ? [...words.at(-1)][0] : ''
  return (first + last).toUpperCase()
}
