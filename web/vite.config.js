import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: [
      // The full build of Vue carries the template compiler that
      // CounterWidget's template text needs at run time. Only the bare
      // module is redirected; deep imports of vue/... stay untouched.
      { find: /^vue$/, replacement: 'vue/dist/vue.esm-bundler.js' },
      { find: '@', replacement: fileURLToPath(new URL('./src', import.meta.url)) },
    ],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js'],
    server: { deps: { inline: ['vuetify'] } },
  },
})
