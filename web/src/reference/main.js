import { createApp } from 'vue'
import { createPinia } from 'pinia'
import ReferenceView from '@/views/ReferenceView.vue'

// The API page (reference/index.html, served as /reference/): an entry of
// its own, so that the board's page never loads the viewer.
createApp(ReferenceView).use(createPinia()).mount('#reference')
