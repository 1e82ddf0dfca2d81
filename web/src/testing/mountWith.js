import { mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { makeRouter } from '@/router'
import { apiClient } from '@/api/client'
import { makeVuetify } from '@/plugins/vuetify'
import { registerLayouts } from '@/layouts'
import { freshApp } from '@/testing/fakeApi'

// Mounts a component the way start-up sets up the application: the HTTP
// client under "axios", a fresh Pinia, the router (on a memory history),
// Vuetify with its defaults and the layouts registered globally.
// Errors that Vue reports (the store actions' raised messages, which no
// view catches) are collected in `vueErrors` instead of being rethrown.
export const vueErrors = []

export function mountWith(component, options = {}) {
  vueErrors.length = 0
  const { pinia } = freshApp()
  const vuetify = makeVuetify()
  return mount(component, {
    attachTo: document.body,
    ...options,
    global: {
      plugins: [pinia, makeRouter(createMemoryHistory()), vuetify, { install: registerLayouts }],
      provide: { axios: apiClient },
      config: { errorHandler: (error) => vueErrors.push(error) },
      ...options.global,
    },
  })
}
