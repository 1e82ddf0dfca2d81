import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { createBoardApp } from '@/app'
import HomeView from '@/views/HomeView.vue'
import TestRootView from '@/views/TestRootView.vue'
import { fakeApi, ok } from '@/testing/fakeApi'
import { mountWith } from '@/testing/mountWith'

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  document.body.innerHTML = '<div id="app"></div>'
})
afterEach(() => vi.restoreAllMocks())

describe('the application', () => {
  it('routes "/" to "items" through HomeView and TestRootView', () => {
    const app = createBoardApp(createMemoryHistory())
    const route = app.config.globalProperties.$router.resolve('/')
    expect(route.name).toBe('items')
    expect(route.matched.map((r) => r.components.default)).toEqual([HomeView, TestRootView])
  })

  it('registers the layouts by file name', () => {
    const app = createBoardApp(createMemoryHistory())
    expect(Object.keys(app._context.components).filter((n) => /^[A-Z][a-z]+Layout$/.test(n))).toEqual(['BlankLayout', 'DefaultLayout'])
  })

  it('shows HomeView with the board and the counter at "/"', async () => {
    const requests = fakeApi({
      'GET /api/projects': ok([]),
      'GET /api/statuses?include=limits': ok([{ id: 1, name: 'todo', description: '', position: 0 }]),
      'GET /api/issues?include=card': ok([]),
    })
    const app = createBoardApp(createMemoryHistory())
    const router = app.config.globalProperties.$router
    router.push('/')
    await router.isReady()
    app.mount('#app')
    await flushPromises()
    const root = document.querySelector('#app')
    expect(root.querySelector('.v-app-bar-title').textContent.trim()).toBe('Application - component: issues')
    expect(root.querySelector('.hello').textContent).toBe('COUNT: 0')
    expect(root.querySelectorAll('.v-col > .v-sheet')).toHaveLength(1)
    // The page asks who is signed in first (the account store), then the lists.
    expect(requests.map((r) => `${r.method} ${r.url}`)).toEqual(['GET /api/session', 'GET /api/projects', 'GET /api/statuses?include=limits', 'GET /api/issues?include=card'])
    app.unmount()
  })

  it('BlankLayout puts its slot into a fluid container of the main area', () => {
    const wrapper = mountWith({ template: '<BlankLayout><p class="inside">inside</p></BlankLayout>' })
    expect(wrapper.find('.v-layout > .v-main .v-container.v-container--fluid > p.inside').exists()).toBe(true)
    wrapper.unmount()
  })
})
