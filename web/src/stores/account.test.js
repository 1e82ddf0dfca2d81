import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeApi, fail, freshApp, ok } from '@/testing/fakeApi'
import { useAccountStore } from '@/stores/account'

const ann = { id: 1, name: 'Ann', email: 'ann@example.com', role: 'admin', active: true, pending: false, created: 'x' }
const session = (account, accounts = true) => ({ accounts, account, via: account ? 'session' : null, scope: account ? 'read-write' : null })

beforeEach(() => {
  freshApp()
})

describe('the account store', () => {
  it('tells the board\'s mode and what the person may do', async () => {
    const cases = [
      { name: 'open board', answer: ok(session(null, false)), needsSignIn: false, canEdit: true, canManage: true, isAdmin: false },
      { name: 'nobody signed in', answer: ok(session(null)), needsSignIn: true, canEdit: false, canManage: false, isAdmin: false },
      { name: 'a viewer', answer: ok(session({ ...ann, role: 'viewer' })), needsSignIn: false, canEdit: false, canManage: false, isAdmin: false },
      { name: 'an editor', answer: ok(session({ ...ann, role: 'editor' })), needsSignIn: false, canEdit: true, canManage: false, isAdmin: false },
      { name: 'an admin', answer: ok(session(ann)), needsSignIn: false, canEdit: true, canManage: true, isAdmin: true },
      // An open board that wants the shared token first: the board as before.
      { name: 'the shared token wanted', answer: fail(401, 'unauthorized'), needsSignIn: false, canEdit: true, canManage: true, isAdmin: false },
    ]
    for (const c of cases) {
      freshApp()
      fakeApi({ 'GET /api/session': c.answer })
      const account = useAccountStore()
      await account.load()
      const got = { needsSignIn: account.needsSignIn, canEdit: account.canEdit, canManage: account.canManage, isAdmin: account.isAdmin }
      expect(got, c.name).toEqual({ needsSignIn: c.needsSignIn, canEdit: c.canEdit, canManage: c.canManage, isAdmin: c.isAdmin })
    }
  })

  it('loads the page again after a sign-in and keeps the refusal\'s text otherwise', async () => {
    const requests = fakeApi({
      'POST /api/session': (r) => (r.body.password === 'right one' ? ok(session(ann)) : fail(401, 'wrong email or password')),
    })
    const account = useAccountStore()
    const reload = vi.fn()
    account.onReload(reload)
    expect(await account.signIn('ann@example.com', 'wrong')).toBe(false)
    expect(account.failure).toBe('wrong email or password')
    expect(reload).not.toHaveBeenCalled()
    expect(await account.signIn('ann@example.com', 'right one')).toBe(true)
    expect(account.failure).toBe('')
    expect(reload).toHaveBeenCalledOnce()
    expect(requests.map((r) => r.body)).toEqual([
      { email: 'ann@example.com', password: 'wrong' },
      { email: 'ann@example.com', password: 'right one' },
    ])
  })

  it('shows an invitation\'s link once, as a fragment of the page\'s address', async () => {
    fakeApi({
      'POST /api/accounts': ok({ ...ann, id: 2, email: 'vic@example.com', token: 'abc', expires: 'y' }),
      'GET /api/accounts': ok([ann]),
    })
    const account = useAccountStore()
    expect(await account.invite('Vic', 'vic@example.com', 'viewer')).toBe(true)
    expect(account.shown).toEqual({ what: 'invitation for vic@example.com', text: `${window.location.origin}/#accept=abc` })
    expect(account.list).toEqual([ann])
  })

  it('learns of single sign-on, goes to its start, and words the errors of its callback', async () => {
    const provider = { name: 'Keycloak', auto_redirect: false, start: '/api/oidc/start' }
    for (const [answer, want] of [[ok({ oidc: provider }), provider], [ok({ oidc: null }), null], [fail(404, 'x'), null]]) {
      freshApp()
      fakeApi({ 'GET /api/auth/providers': answer })
      const account = useAccountStore()
      const go = vi.fn()
      account.onGo(go)
      await account.loadProviders()
      expect(account.providers).toEqual(want)
      expect(account.failure).toBe('')
      account.signOn()
      expect(go.mock.calls).toEqual(want ? [['/api/oidc/start']] : [])
    }
    const account = useAccountStore()
    expect(account.signOnMessage('unreachable')).toMatch(/^The sign-in provider cannot be reached/)
    expect(account.signOnMessage('not_invited')).toMatch(/Ask an admin for an invitation/)
    expect(account.signOnMessage('something new')).toBe('The sign-in failed.')
    expect(account.signOnMessage(null)).toBe('')
  })
})
