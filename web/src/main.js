import '@mdi/font/css/materialdesignicons.css'
import 'vuetify/styles'
import { createApp } from 'vue'
import { createVuetify } from 'vuetify'

const app = createApp({ template: '<v-app><div>issue board</div></v-app>' })
app.use(createVuetify())
app.mount('#app')
