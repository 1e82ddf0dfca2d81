import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Two builds into dist: the board's page (index.html), then, with
// --mode reference, the API page (reference/index.html, served as
// /reference/) on its own, so that the board's files are the same whether
// the API page exists or not and only the API page loads the viewer.
export default defineConfig(({ mode }) => ({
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
  build: mode === 'reference'
    ? {
        outDir: 'dist',
        emptyOutDir: false,
        chunkSizeWarningLimit: 4000,
        rolldownOptions: { input: fileURLToPath(new URL('./reference/index.html', import.meta.url)) },
      }
    : {
        outDir: 'dist',
        emptyOutDir: true,
        chunkSizeWarningLimit: 2000,
      },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js'],
    server: { deps: { inline: ['vuetify'] } },
  },
}))
