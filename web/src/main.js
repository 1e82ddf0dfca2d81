import { createBoardApp } from '@/app'
import { apiClient } from '@/api/client'
import { installTokenPrompt } from '@/api/token'

installTokenPrompt(apiClient)
createBoardApp().mount('#app')
