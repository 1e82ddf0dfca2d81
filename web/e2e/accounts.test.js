// Accounts in the page, against the real server: the first account made on
// an open board, the account menu, an admin's invitation accepted through
// its link, a viewer who sees no control that changes the board, signing
// out and in again, a password change and a personal token.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const visible = async (locator) => (await locator.count()) > 0 && locator.first().isVisible()

describe('accounts in the page', () => {
  let invitation = ''

  it('makes the first account on an open board, which signs the person in', async () => {
    await board.seed({ statuses: ['Todo', 'Done'], issues: [{ name: 'Write tests', status: 0 }] })
    const { page, errors } = await board.open()
    await page.getByRole('button', { name: 'create the first account' }).click()
    const dialog = page.getByRole('dialog', { name: 'create the first account' })
    await dialog.getByLabel('name').fill('Ann')
    await dialog.getByLabel('email').fill('ann@example.com')
    await dialog.getByLabel('password').fill('short')
    await dialog.getByRole('button', { name: 'create' }).click()
    await dialog.getByText('password: at least 8 characters').waitFor()
    await dialog.getByLabel('password').fill("ann's password")
    await dialog.getByRole('button', { name: 'create' }).click()
    // The page loads again, signed in.
    await page.getByRole('button', { name: 'Ann' }).waitFor({ timeout: 10_000 })
    await page.locator('.text-body-1', { hasText: /^Write tests$/ }).waitFor()
    assert.equal(await visible(page.getByRole('button', { name: 'create the first account' })), false)
    const cookies = await page.context().cookies()
    const session = cookies.find((c) => c.name === 'board_session')
    assert.ok(session?.httpOnly, 'the session cookie is HttpOnly')
    assert.equal(session.sameSite, 'Lax')
    // The one refusal asked for (the short password) is the only failure.
    assert.deepEqual(errors, ['Failed to load resource: the server responded with a status of 400 (Bad Request)'])

    // The admin invites a viewer on the accounts page; the link is shown once.
    await page.getByRole('button', { name: 'accounts' }).click()
    const accounts = page.locator('.accounts-view')
    await accounts.getByText('ann@example.com').waitFor()
    await accounts.getByLabel('name').fill('Vic')
    await accounts.getByLabel('email').fill('vic@example.com')
    await accounts.getByRole('button', { name: 'invite' }).click()
    const link = accounts.locator('.shown-secret code')
    await link.waitFor()
    invitation = (await link.textContent()).trim()
    assert.match(invitation, new RegExp(`^${board.base}/#accept=[A-Za-z0-9_-]{43}$`))
    await accounts.getByText('invited').waitFor()
    await page.context().close()
  })

  it('lets the invited viewer set a password and shows no control that changes the board', async () => {
    assert.ok(invitation)
    const { page, errors } = await board.open(board.base, { path: invitation.slice(board.base.length) })
    await page.getByRole('heading', { name: 'Set your password' }).waitFor()
    await page.getByLabel('new password').fill("vic's password")
    await page.getByRole('button', { name: 'set password' }).click()
    await page.getByRole('button', { name: 'Vic' }).waitFor({ timeout: 10_000 })
    await page.locator('.text-body-1', { hasText: /^Write tests$/ }).waitFor()
    for (const control of [
      page.getByRole('button', { name: 'create new' }),
      page.getByRole('button', { name: 'column menu' }),
      page.getByRole('button', { name: 'import' }),
      page.getByRole('button', { name: 'accounts' }),
    ]) {
      assert.equal(await visible(control), false)
    }
    assert.equal(await visible(page.getByRole('button', { name: 'export' })), true)
    // A card's menu offers the details only.
    await page.getByRole('button', { name: 'issue menu' }).first().click()
    const menu = page.getByRole('menu', { name: 'issue menu' })
    await menu.getByText('details').waitFor()
    assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((t) => t.trim()), ['details'])
    await page.keyboard.press('Escape')
    // No project form, nor a project's edit or delete.
    await page.getByRole('button', { name: 'tests' }).click()
    await page.getByText('WEB', { exact: true }).waitFor()
    assert.equal(await visible(page.getByRole('button', { name: 'delete' })), false)
    assert.equal(await visible(page.getByLabel('Name')), false)
    // The board's requests made before the password was set were refused (401); nothing else failed.
    assert.deepEqual(errors.filter((e) => !/status of 401/.test(e)), [])
    await page.context().close()
  })

  it('signs out to the sign-in page, refuses a wrong password and signs in again', async () => {
    const { page } = await board.open()
    // Nobody is signed in in a new browser context: the sign-in page.
    await page.getByRole('heading', { name: 'Sign in' }).waitFor({ timeout: 10_000 })
    assert.equal(await visible(page.getByLabel('token')), false, 'no token prompt on a board with accounts')
    await page.getByLabel('email').fill('ann@example.com')
    await page.getByLabel('password').fill('not her password')
    await page.getByRole('button', { name: 'sign in' }).click()
    await page.getByRole('alert').filter({ hasText: 'wrong email or password' }).waitFor()
    await page.getByLabel('password').fill("ann's password")
    await page.getByRole('button', { name: 'sign in' }).click()
    await page.getByRole('button', { name: 'Ann' }).waitFor({ timeout: 10_000 })

    // A personal token, shown once.
    await page.getByRole('button', { name: 'Ann' }).click()
    await page.getByRole('menu').getByText('API tokens').or(page.getByText('API tokens')).first().click()
    const tokens = page.getByRole('dialog', { name: 'API tokens' })
    await tokens.getByLabel('token name').fill('ci')
    await tokens.getByRole('button', { name: 'create token' }).click()
    const secret = tokens.locator('.shown-secret code')
    await secret.waitFor()
    assert.match((await secret.textContent()).trim(), /^ibt_[A-Za-z0-9_-]{43}$/)
    await tokens.getByRole('button', { name: 'revoke ci' }).waitFor()
    await tokens.getByRole('button', { name: 'close' }).click()

    // A password change keeps this session.
    await page.getByRole('button', { name: 'Ann' }).click()
    await page.getByText('change password').click()
    const change = page.getByRole('dialog', { name: 'change password' })
    await change.getByLabel('current password').fill("ann's password")
    await change.getByLabel('new password').fill("ann's new password")
    await change.getByRole('button', { name: 'change' }).click()
    await change.getByText('Password changed').waitFor()
    await change.getByRole('button', { name: 'close' }).click()

    await page.getByRole('button', { name: 'Ann' }).click()
    await page.getByText('sign out', { exact: true }).click()
    await page.getByRole('heading', { name: 'Sign in' }).waitFor({ timeout: 10_000 })
    await until(async () => (await fetch(`${board.base}/api/projects`)).status === 401, 'the board closed')
    await page.context().close()
  })
})
