// Touch screens, a phone's (390×844) and a tablet's (820×1180): on the
// board and in its dialogs (the shortcuts' sheet, the confirmations of a
// card's, a column's and a project's deletion, the token prompt, the
// account's dialogs and menu, a project's members dialog) every control
// shown is at least 44×44 px, no dialog reaches past the window and the
// page does not scroll sideways. The laptop's controls stay compact.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { beyondWindow, Board, locate, showColumn, smallTargets, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const DEVICES = [
  { name: 'a phone', viewport: { width: 390, height: 844 } },
  { name: 'a tablet', viewport: { width: 820, height: 1180 } },
]
const BOARD = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'alpha', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'delta', status: 1, position: 0 },
  ],
}
const ANN = { name: 'Ann', email: 'ann@example.com', password: "Ann's password" }
const overlay = (page) => page.locator('.v-overlay--active')
const view = (page, name) => page.locator('.v-app-bar .v-btn').filter({ hasText: new RegExp(`^${name}$`) }).tap()
const accountMenu = (page) => page.getByRole('button', { name: 'Ann' }).tap().then(() => page.locator('.v-overlay--active').getByText('sign out', { exact: true }).waitFor())

async function cardMenu(page, entry) {
  await card(column(page, 'todo'), 'alpha').getByRole('button', { name: 'issue menu' }).tap()
  await page.locator('.card-menu').getByText(entry, { exact: true }).tap()
}

// What is checked on an open board, and then on the board with accounts
// (as its first admin): a name and the steps that bring it on screen.
const OPEN = [
  { name: 'the board', show: async () => {} },
  {
    name: 'the shortcuts\' sheet',
    show: async (page) => {
      await card(column(page, 'todo'), 'alpha').focus()
      await page.keyboard.press('?')
      await overlay(page).getByRole('table', { name: 'keyboard shortcuts' }).waitFor()
    },
  },
  { name: 'the card menu', show: (page) => card(column(page, 'todo'), 'alpha').getByRole('button', { name: 'issue menu' }).tap().then(() => page.locator('.card-menu').waitFor()) },
  { name: 'a card\'s deletion', show: (page) => cardMenu(page, 'delete').then(() => overlay(page).getByText('Delete this issue?').waitFor()) },
  {
    name: 'a column\'s deletion',
    show: async (page) => {
      await showColumn(page, 'done')
      await column(page, 'done').getByRole('button', { name: 'column menu' }).tap()
      await overlay(page).locator('.v-list-item').getByText('delete', { exact: true }).tap()
      await overlay(page).getByText('Delete this column?').waitFor()
    },
  },
  {
    name: 'a project\'s deletion',
    show: async (page) => {
      await view(page, 'tests')
      await page.getByRole('button', { name: 'delete' }).first().tap()
      await overlay(page).locator('.project-delete').waitFor()
    },
  },
  {
    name: 'the dialog "create the first account"',
    show: async (page) => {
      await page.getByRole('button', { name: 'create the first account' }).tap()
      await page.getByRole('dialog', { name: 'create the first account' }).getByLabel('name').waitFor()
    },
  },
]
const SIGNED_IN = [
  { name: 'the account menu', show: accountMenu },
  {
    name: 'the dialog "change password"',
    show: async (page) => {
      await accountMenu(page)
      await page.locator('.v-overlay--active').getByText('change password').tap()
      await page.getByRole('dialog', { name: 'change password' }).getByLabel('current password').waitFor()
    },
  },
  {
    name: 'the dialog "API tokens" with a new token',
    show: async (page) => {
      await accountMenu(page)
      await page.locator('.v-overlay--active').getByText('API tokens').tap()
      const dialog = page.getByRole('dialog', { name: 'API tokens' })
      await dialog.getByLabel('token name').fill(`ci ${Date.now()}`)
      await dialog.getByRole('button', { name: 'create token' }).tap()
      await dialog.locator('.shown-secret code').waitFor()
    },
  },
  {
    name: 'a project\'s members dialog',
    show: async (page) => {
      await view(page, 'projects')
      await page.getByRole('button', { name: 'members of Website' }).tap()
      const dialog = page.getByRole('dialog', { name: 'members of Website' })
      await dialog.getByText('open to everyone on the board').waitFor()
      await dialog.getByLabel('account').locator('xpath=ancestor::div[@role="combobox"]').tap()
      await page.getByRole('option', { name: 'Vic (vic@example.com)', exact: true }).tap()
      await dialog.getByRole('button', { name: 'add' }).tap()
      await dialog.getByRole('button', { name: 'remove Vic' }).waitFor()
    },
  },
]

async function fits(page, what) {
  assert.deepEqual(await smallTargets(page), [], `${what}: controls smaller than 44×44 px`)
  assert.deepEqual(await beyondWindow(page), [], `${what}: beyond the window`)
}

async function openOn(device, cookie) {
  const opened = await board.open(undefined, {
    viewport: device.viewport,
    touch: true,
    prepare: async (page) => {
      if (!cookie) return
      const [name, value] = cookie.split('=')
      await page.context().addCookies([{ name, value, url: board.base }])
    },
  })
  await until(async () => (await names(column(opened.page, 'todo'))).length === 2, 'the board')
  return opened
}

describe('controls and dialogs on a touch screen', { timeout: 600_000 }, () => {
  it('keeps a laptop\'s controls compact', async () => {
    await board.seed(BOARD)
    const { page, context } = await board.open(undefined, { viewport: { width: 1280, height: 800 } })
    await until(async () => (await names(column(page, 'todo'))).length === 2, 'the board')
    const menu = await card(column(page, 'todo'), 'alpha').getByRole('button', { name: 'issue menu' }).boundingBox()
    assert.ok(menu.height < 44, `the card menu's button is ${menu.width}×${menu.height}`)
    await context.close()
  })

  for (const device of DEVICES) {
    for (const screen of OPEN) {
      it(`${screen.name} on ${device.name}`, async () => {
        await board.seed(BOARD)
        const { page, context, errors } = await openOn(device)
        await screen.show(page)
        await fits(page, screen.name)
        assert.deepEqual(errors, [])
        await context.close()
      })
    }

    it(`the token prompt on ${device.name}`, async () => {
      await board.seed(BOARD)
      // The server answers as one with a token would until one is saved.
      const prepare = (page) => page.route('**/api/**', (route) => (route.request().headers().authorization
        ? route.continue()
        : route.fulfill({ status: 401, contentType: 'application/json', body: '{"status":"Error","message":"unauthorized","data":null}' })))
      const { page, context } = await board.open(undefined, { viewport: device.viewport, touch: true, prepare })
      await page.getByRole('textbox', { name: 'token' }).waitFor()
      await fits(page, 'the token prompt')
      await context.close()
    })
  }

  // Last: the first account closes the open board for good.
  const people = {}
  it('the first account is made (for the account\'s dialogs)', async () => {
    await board.seed(BOARD)
    const post = async (path, body, cookie) => {
      const r = await fetch(`${board.base}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(cookie ? { cookie } : {}) },
        body: JSON.stringify(body),
      })
      assert.equal(r.status, 200, await r.clone().text())
      return r
    }
    people.ann = /board_session=[^;]+/.exec((await post('/api/accounts/first', ANN)).headers.get('set-cookie'))[0]
    await post('/api/accounts', { name: 'Vic', email: 'vic@example.com', role: 'viewer' }, people.ann)
  })

  for (const device of DEVICES) {
    for (const screen of SIGNED_IN) {
      it(`${screen.name} on ${device.name}`, async () => {
        assert.ok(people.ann, 'the first account was made')
        const { page, context, errors } = await openOn(device, people.ann)
        await screen.show(page)
        await fits(page, screen.name)
        assert.deepEqual(errors, [])
        await context.close()
      })
    }
  }
})
