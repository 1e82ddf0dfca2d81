import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from '@/App.vue'
import { apiClient } from '@/api/client'
import { makeRouter } from '@/router'
import { makeVuetify } from '@/plugins/vuetify'
import { registerLayouts } from '@/layouts'

const app = createApp(App)
const vuetify = makeVuetify()
app.provide('axios', apiClient)
app.use(createPinia())
app.use(makeRouter())
app.use(vuetify)
registerLayouts(app)
app.mount('#app')
