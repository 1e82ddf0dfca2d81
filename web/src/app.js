import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from '@/App.vue'
import { apiClient } from '@/api/client'
import { makeRouter } from '@/router'
import { makeVuetify } from '@/plugins/vuetify'
import '@/plugins/touch.css'
import { registerLayouts } from '@/layouts'

// Builds the application in start-up order: the root component, Vuetify,
// the HTTP client provided under "axios", Pinia, the router (HTML5 history
// with base "/" unless another history is given), Vuetify installed, and
// the layouts registered. The caller mounts it.
export function createBoardApp(history) {
  const app = createApp(App)
  const vuetify = makeVuetify()
  app.provide('axios', apiClient)
  app.use(createPinia())
  app.use(makeRouter(history))
  app.use(vuetify)
  registerLayouts(app)
  return app
}
