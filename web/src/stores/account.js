import { computed, shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { exchange } from '@/api/client'
import { onSignedOut } from '@/api/token'

// Who is signed in, and everything a person does about accounts: signing in
// and out, the first account of an open board, the link of an invitation,
// the password, personal tokens, and (for admins) the accounts.
//
// `loaded` turns true once GET /api/session has answered; `accounts` tells
// whether the board has accounts (false for an open board, and while the
// shared token of an open board is still wanted); `account` is the person
// signed in, or null. `failure` is the last refusal's text for the form that
// asked (cleared by the next request). Requests here never open the token
// prompt: their answers, 401 and 429 included, are read as they are.
// A sign-in, a sign-out, the first account and an accepted link load the
// page again (`reload`), so that every store starts over as that person.
//
// Single sign-on: `providers` is what GET /api/auth/providers said of the
// OpenID provider ({name, auto_redirect, start}, or null without one),
// loaded by the sign-in page only; `signOn` goes there (the server sends
// the browser on to the provider, and back to "/" signed in, or to
// "/#/sign-in?error=CODE"); `signOnMessage` is the text of such a CODE.

// The messages of the codes the sign-in's callback sends back.
const signOnMessages = {
  unreachable: 'The sign-in provider cannot be reached. Try again later, or sign in with a password.',
  provider_refused: 'The sign-in provider refused the sign-in.',
  denied: 'The sign-in was cancelled at the sign-in provider.',
  expired: 'This sign-in has expired or was used already. Sign in again.',
  invalid_token: "The sign-in provider's answer could not be verified.",
  no_email: 'The sign-in provider gave no email address.',
  unverified: 'The sign-in provider has not verified your email address.',
  not_invited: 'There is no account for your email address on this board. Ask an admin for an invitation.',
  no_role: 'Your groups at the sign-in provider give you no role on this board.',
  inactive: 'This account is deactivated.',
  no_accounts: 'The board has no accounts yet: its first account is made with a password.',
  failed: 'The sign-in could not be finished. Try again.',
}
export function signOnMessage(code) {
  if (!code) return ''
  return signOnMessages[code] ?? 'The sign-in failed.'
}

export const useAccountStore = defineStore('account', () => {
  const loaded = shallowRef(false)
  const accounts = shallowRef(false)
  const account = shallowRef(null)
  const via = shallowRef(null)
  const failure = shallowRef('')
  const tokens = shallowRef([])
  const list = shallowRef([])
  // A secret shown once: a new token, or the link of an invitation or reset.
  const shown = shallowRef(null)
  const providers = shallowRef(null)

  // A 401 on a board with accounts: the session or token ended elsewhere
  // (signed out everywhere, deactivated, revoked); the page then shows the
  // sign-in instead of asking for a shared token.
  onSignedOut(() => {
    if (!accounts.value || !account.value) return false
    account.value = null
    via.value = null
    return true
  })

  const role = computed(() => account.value?.role ?? null)
  // On an open board everyone may do everything, as before.
  const canEdit = computed(() => !accounts.value || role.value === 'editor' || role.value === 'admin')
  const canManage = computed(() => !accounts.value || role.value === 'admin')
  const isAdmin = computed(() => accounts.value && role.value === 'admin')
  const needsSignIn = computed(() => loaded.value && accounts.value && !account.value)

  // send runs one request and gives {status, data, message}.
  async function send(method, url, body) {
    failure.value = ''
    const r = await exchange(method, url, body)
    if (r.status >= 400 || r.status === 0) failure.value = r.message
    return r
  }

  function take(session) {
    accounts.value = Boolean(session?.accounts)
    account.value = session?.account ?? null
    via.value = session?.via ?? null
  }

  async function load() {
    const r = await send('get', '/api/session')
    if (r.status === 200) take(r.data)
    loaded.value = r.status === 200
    return r.status
  }

  // The page's own start-over and its way to another address; tests put
  // their own in their place.
  let reload = () => window.location.assign('/')
  function onReload(fn) { reload = fn }
  let go = (url) => window.location.assign(url)
  function onGo(fn) { go = fn }

  async function loadProviders() {
    const r = await send('get', '/api/auth/providers')
    providers.value = r.status === 200 ? (r.data?.oidc ?? null) : null
    failure.value = ''
  }
  function signOn() {
    if (providers.value) go(providers.value.start)
  }

  async function signedIn(r) {
    if (r.status !== 200) return false
    take(r.data)
    reload()
    return true
  }

  const signIn = async (email, password) => signedIn(await send('post', '/api/session', { email, password }))
  const createFirst = async (name, email, password) =>
    signedIn(await send('post', '/api/accounts/first', { name, email, password }))
  const accept = async (token, password) => signedIn(await send('post', '/api/account/link', { token, password }))

  // After a sign-out the sign-in page does not go to the provider at once
  // (which would sign the person in again): signedOut is kept in the
  // tab's session storage across the page's reload, and taken once.
  const signedOutKey = 'board-signed-out'
  async function signOut(everywhere = false) {
    const r = await send('delete', everywhere ? '/api/session?all=1' : '/api/session')
    if (r.status === 200) {
      try { window.sessionStorage.setItem(signedOutKey, '1') } catch { /* storage refused: no matter */ }
      reload()
    }
    return r.status === 200
  }
  function takeSignedOut() {
    try {
      const was = window.sessionStorage.getItem(signedOutKey) === '1'
      window.sessionStorage.removeItem(signedOutKey)
      return was
    } catch {
      return false
    }
  }

  async function changePassword(current, password) {
    return (await send('put', '/api/account/password', { current, password })).status === 200
  }

  async function loadTokens() {
    const r = await send('get', '/api/account/tokens')
    if (r.status === 200) tokens.value = r.data
  }
  async function createToken(name, scope, expiresInDays) {
    const body = { name, scope }
    if (expiresInDays) body.expires_in_days = Number(expiresInDays)
    const r = await send('post', '/api/account/tokens', body)
    if (r.status !== 200) return false
    shown.value = { what: 'token', text: r.data.token }
    await loadTokens()
    return true
  }
  async function revokeToken(id) {
    if ((await send('delete', `/api/account/tokens/${id}`)).status === 200) await loadTokens()
  }

  async function loadAccounts() {
    const r = await send('get', '/api/accounts')
    if (r.status === 200) list.value = r.data
  }
  // linkOf is the page's address that accepts a link (a fragment, which no
  // server sees or logs).
  const linkOf = (token) => `${window.location.origin}/#accept=${token}`
  async function invite(name, email, inviteRole) {
    const r = await send('post', '/api/accounts', { name, email, role: inviteRole })
    if (r.status !== 200) return false
    shown.value = { what: `invitation for ${r.data.email}`, text: linkOf(r.data.token) }
    await loadAccounts()
    return true
  }
  async function reset(id) {
    const r = await send('post', `/api/accounts/${id}/reset`)
    if (r.status !== 200) return false
    shown.value = { what: `password reset for ${r.data.email}`, text: linkOf(r.data.token) }
    return true
  }
  async function setRole(id, newRole) {
    if ((await send('put', `/api/accounts/${id}/role`, { role: newRole })).status === 200) await loadAccounts()
  }
  async function setActive(id, active) {
    if ((await send('post', `/api/accounts/${id}/${active ? 'activate' : 'deactivate'}`)).status === 200) await loadAccounts()
  }

  return {
    loaded, accounts, account, via, failure, tokens, list, shown, providers,
    role, canEdit, canManage, isAdmin, needsSignIn,
    load, onReload, onGo, loadProviders, signOn, signOnMessage, takeSignedOut, signIn, createFirst, accept, signOut, changePassword,
    loadTokens, createToken, revokeToken, loadAccounts, invite, reset, setRole, setActive,
  }
})
