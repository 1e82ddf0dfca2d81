import { ref } from 'vue'
import { defineStore } from 'pinia'
import { useApi } from '@/api/useApi'

// The statuses, the board's columns, in the API's order (by position).
export const useStatusesStore = defineStore('statuses', () => {
  const api = useApi('/api/statuses')
  const statuses = ref([])

  // Replaces the list with the API's list; writes the payload (or its
  // absence) to the console and raises "no found" without one.
  async function findAll() {
    const payload = await api.get()
    console.log(payload)
    if (!payload) throw new Error('no found')
    statuses.value = payload
  }

  return { statuses, findAll }
})
