// A session that ends elsewhere (here "sign out everywhere" from another
// browser) takes the open page to the sign-in: the change stream is cut
// by the server, its reconnection is refused with 401, and the page signs
// the person out instead of asking for a shared token.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, firstAccount, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

describe('a session ended elsewhere', () => {
  it('shows the sign-in on the page that used it', async () => {
    await board.seed({ statuses: ['todo'], issues: [{ name: 'card', status: 0 }] })
    const first = { name: 'Ann', email: 'ann@example.com', password: "ann's password" }
    await firstAccount(board.base, first)
    const { page, context } = await board.open(undefined, { path: '/#/sign-in' })
    const signIn = await context.request.post(`${board.base}/api/session`, { data: { email: first.email, password: first.password } })
    assert.equal(signIn.status(), 200)
    await page.goto(board.base + '/')
    await page.getByRole('button', { name: 'Ann' }).waitFor()
    await page.locator('.text-body-1', { hasText: /^card$/ }).waitFor()
    const other = await board.browser.newContext()
    const elsewhere = await other.request.post(`${board.base}/api/session`, { data: { email: first.email, password: first.password } })
    assert.equal(elsewhere.status(), 200)
    assert.equal((await other.request.delete(`${board.base}/api/session?all=1`)).status(), 200)
    await until(async () => (await page.getByLabel('password').count()) > 0, 'the sign-in form', 20_000)
    assert.equal(await page.locator('.v-overlay--active').getByRole('textbox', { name: 'token' }).count(), 0)
    await other.close()
  })
})
