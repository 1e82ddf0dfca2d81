import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { THEME_KEY, useThemeStore } from '@/stores/theme'
import { freshApp } from '@/testing/fakeApi'

// A stand-in for the system's preference: `prefer(dark)` changes it the
// way the system does, telling the listeners.
let prefersDark, listeners
function prefer(dark) {
  prefersDark = dark
  for (const listener of listeners) listener({ matches: dark })
}
beforeEach(() => {
  window.localStorage.clear()
  listeners = []
  vi.spyOn(window, 'matchMedia').mockImplementation((query) => ({
    media: query,
    get matches() { return query === '(prefers-color-scheme: dark)' && prefersDark },
    addEventListener: (type, listener) => { if (type === 'change') listeners.push(listener) },
    removeEventListener: () => {},
  }))
})
afterEach(() => vi.restoreAllMocks())

// A page loaded anew: a fresh store that reads what the browser kept.
function load() {
  freshApp()
  return useThemeStore()
}

// Each case: the system's preference when the page loads, what was kept,
// the toggles, then the theme shown and what is kept.
const cases = [
  { name: 'a light system: light', system: false, want: 'light', kept: null },
  { name: 'a dark system: dark', system: true, want: 'dark', kept: null },
  { name: 'the toggle overrides a light system', system: false, toggles: 1, want: 'dark', kept: 'dark' },
  { name: 'the toggle overrides a dark system', system: true, toggles: 1, want: 'light', kept: 'light' },
  { name: 'toggling back follows the system again', system: true, toggles: 2, want: 'dark', kept: null },
  { name: 'a kept choice wins over the system', system: false, stored: 'dark', want: 'dark', kept: 'dark' },
  { name: 'a kept value that is no theme is ignored', system: true, stored: 'purple', want: 'dark', kept: 'purple' },
]

describe('the theme', () => {
  it.each(cases)('$name', ({ system, stored, toggles = 0, want, kept }) => {
    prefersDark = system
    if (stored) window.localStorage.setItem(THEME_KEY, stored)
    const theme = load()
    for (let i = 0; i < toggles; i++) theme.toggle()
    expect(theme.name).toBe(want)
    expect(theme.dark).toBe(want === 'dark')
    expect(window.localStorage.getItem(THEME_KEY)).toBe(kept)
  })

  it('follows the system as it changes, unless overridden', () => {
    prefersDark = false
    const theme = load()
    prefer(true)
    expect(theme.name).toBe('dark')
    theme.toggle()
    prefer(false)
    prefer(true)
    expect(theme.name).toBe('light')
  })

  it('keeps the choice for the next page load', () => {
    prefersDark = false
    load().toggle()
    expect(load().name).toBe('dark')
  })
})
