import { createBoardApp } from '@/app'
import { apiClient } from '@/api/client'
import { installTokenPrompt } from '@/api/token'
import { useLiveStore } from '@/stores/live'

// Start-up: the token prompt, the application, and the change stream (the
// board requests its lists once the stream is open, so that no change falls
// between the two).
installTokenPrompt(apiClient)
const app = createBoardApp()
app.runWithContext(() => useLiveStore().start())
app.mount('#app')
