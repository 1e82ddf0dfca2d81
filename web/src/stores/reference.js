import { markRaw } from 'vue'
import { defineStore } from 'pinia'
import { apiClient } from '@/api/client'

// The API page: the board's OpenAPI document (GET /api/openapi.json, sent
// with the session cookie, or the stored shared token of an open board), the
// viewer's code (loaded only here), the shared token that "try it" sends as
// its bearer token (none on a board with accounts, whose session cookie the
// browser sends by itself) and what failed. `failure` is a message for the
// person; 401 means nobody is signed in (or, on an open board, the token is
// missing or wrong).
export const useReferenceStore = defineStore('reference', {
  state: () => ({ document: null, viewer: null, token: '', loading: false, failure: '' }),
  actions: {
    async load() {
      this.loading = true
      this.failure = ''
      this.token = window.localStorage.getItem('access_token') ?? ''
      try {
        const [answer, viewer] = await Promise.all([
          apiClient.get('/api/openapi.json', { timeout: 30_000 }),
          import('@scalar/api-reference/browser/standalone.js').then(() => window.Scalar),
        ])
        // Both are handed to the viewer as they are, never watched.
        this.document = markRaw(answer.data)
        this.viewer = markRaw(viewer)
      } catch (error) {
        const status = error?.response?.status
        this.failure = status === 401
          ? 'Sign in on the board first: the API description is for signed-in people (or, on an open board, for those with its token).'
          : `The API description could not be loaded: ${error?.response?.data?.message ?? error?.message ?? error}`
      } finally {
        this.loading = false
      }
    },
  },
})
