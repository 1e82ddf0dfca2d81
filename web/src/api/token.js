import { reactive } from 'vue'

// The token prompt. The server may require a shared token on every API
// request; the HTTP client sends the local storage entry "access_token"
// (see client.js). tokenPrompt.open tells the dialog (TokenDialog.vue) to
// show, and tokenPrompt.refused that the token sent was refused (a wrong
// token, rather than none yet); the requests refused meanwhile wait for the
// one token it saves.
export const tokenPrompt = reactive({ open: false, refused: false })

let waiting = null
let answer = null

// Opens the prompt and resolves with the token the user saves. Requests
// refused at the same time share one prompt. `refused` tells whether a
// token had been sent.
export function askToken(refused = false) {
  if (!waiting) waiting = new Promise((resolve) => { answer = resolve })
  tokenPrompt.refused ||= refused
  tokenPrompt.open = true
  return waiting
}

// Stores the token as "access_token", closes the prompt and lets the
// waiting requests go again.
export function saveToken(token) {
  window.localStorage.setItem('access_token', token)
  tokenPrompt.open = false
  tokenPrompt.refused = false
  const resolve = answer
  waiting = null
  answer = null
  resolve?.(token)
}

// What a 401 means on a board with accounts: the session or token has
// ended (signed out elsewhere, deactivated, revoked), so the page signs the
// person out instead of asking for a shared token. The account store sets
// it: it returns true when it took the 401 so.
let signedOut = () => false
export function onSignedOut(fn) {
  signedOut = fn
}
// Tells the page that the server answered 401; true when that signed the
// person out (a board with accounts), false when a shared token is wanted.
export const unauthorized = () => signedOut()

// Makes every 401 answer of client open the prompt and, once a token is
// saved, send the same request again (with the new token); on a board with
// accounts the 401 signs the person out instead and the request fails.
// Returns the interceptor's id for client.interceptors.response.eject.
export function installTokenPrompt(client) {
  return client.interceptors.response.use(undefined, async (error) => {
    if (error?.response?.status !== 401 || !error.config) throw error
    if (unauthorized()) throw error
    await askToken(Boolean(error.config.headers?.Authorization))
    error.config.headers?.delete?.('Authorization')
    return client(error.config)
  })
}
