import { createBoardApp } from '@/app'
import { apiClient } from '@/api/client'
import { installTokenPrompt } from '@/api/token'
import { useLiveStore } from '@/stores/live'

// Start-up: the token prompt, the application, and the change stream
// (opened before the lists are requested, so that no change falls between
// the two).
installTokenPrompt(apiClient)
const app = createBoardApp()
app.runWithContext(() => useLiveStore().start())
app.mount('#app')
