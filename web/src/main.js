import { createBoardApp } from '@/app'

createBoardApp().mount('#app')
