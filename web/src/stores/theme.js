import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'

// The theme the page shows, "light" or "dark" (`name`): the system's
// preference (prefers-color-scheme, followed as it changes) unless this
// browser chose the other one with toggle(), which is kept in local
// storage. Toggling back to what the system prefers drops the choice, so
// the page follows the system again. App.vue hands `name` to Vuetify.
export const THEME_KEY = 'board.theme'
const NAMES = ['light', 'dark']

function readChoice() {
  try {
    const value = window.localStorage.getItem(THEME_KEY)
    return NAMES.includes(value) ? value : null
  } catch {
    return null
  }
}

export const useThemeStore = defineStore('theme', () => {
  const media = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null
  const systemDark = shallowRef(Boolean(media?.matches))
  media?.addEventListener?.('change', (event) => { systemDark.value = event.matches })

  // The choice kept for this browser, or null while the system decides.
  const choice = shallowRef(readChoice())
  const system = computed(() => (systemDark.value ? 'dark' : 'light'))
  const name = computed(() => choice.value ?? system.value)
  const dark = computed(() => name.value === 'dark')

  function toggle() {
    const next = dark.value ? 'light' : 'dark'
    choice.value = next === system.value ? null : next
    try {
      if (choice.value) window.localStorage.setItem(THEME_KEY, choice.value)
      else window.localStorage.removeItem(THEME_KEY)
    } catch {
      // Without storage the choice lasts until the page is left.
    }
  }

  return { choice, name, dark, toggle }
})
