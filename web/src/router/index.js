import { createRouter, createWebHistory } from 'vue-router'
import HomeView from '@/views/HomeView.vue'
import TestRootView from '@/views/TestRootView.vue'

// "/" shows HomeView. Its child "items" matches the same path, but HomeView
// holds no router view, so the child is never shown by the router.
export const routes = [
  {
    path: '/',
    component: HomeView,
    children: [{ path: '/', name: 'items', component: TestRootView }],
  },
]

export function makeRouter(history = createWebHistory('/')) {
  return createRouter({ history, routes })
}
