import { shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The statuses, the board's columns, in the API's order (by position),
// held shallowly (the list is replaced, never changed in place).
export const useStatusesStore = defineStore('statuses', () => {
  const api = useApi('/api/statuses')
  const statuses = shallowRef([])

  // Replaces the list with the API's list; writes the count of records (or
  // the missing payload) to the console and raises "no found" without one.
  async function findAll() {
    const payload = await api.get()
    console.log(payload ? `statuses: ${payload.length} loaded` : payload)
    if (!payload) throw new Error('no found')
    statuses.value = payload
  }

  return { statuses, findAll }
})
