// What the accessibility suites check with axe-core, each suite in one
// theme at one size (a11y.test.js light at a laptop's size, 1280×800;
// a11y-phone light at a phone's, 390×844 with touch; a11y-dark and
// a11y-dark-phone the same in the dark theme, the system's preference):
// the board, each of its dialogs and forms, the sheet of shortcuts, a
// message with "undo", the projects and stat views, the token prompt and
// the busy bar.
// None may have a serious or critical finding, contrast included.
import assert from 'node:assert/strict'
import { it } from 'node:test'
import { axeFindings, locate, showColumn, until } from './harness.js'

const { column, card } = locate
const overlay = (page) => page.locator('.v-overlay--active')
const dialog = (page) => page.locator('.v-overlay--active .board-dialog')
const view = (page, name) => page.locator('.v-app-bar .v-btn').filter({ hasText: new RegExp(`^${name}$`) }).click()

export const THREE = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'alpha', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'delta', status: 1, position: 0 },
  ],
}

async function cardMenu(page, name, entry) {
  await card(column(page, 'todo'), name).getByRole('button', { name: 'issue menu' }).click()
  await page.locator('.card-menu').getByText(entry, { exact: true }).click()
}

// What is checked: a name and the steps that bring it on screen.
const SCREENS = [
  { name: 'the board', show: async () => {} },
  { name: 'the card menu', show: (page) => card(column(page, 'todo'), 'alpha').getByRole('button', { name: 'issue menu' }).click().then(() => page.locator('.card-menu').waitFor()) },
  {
    name: 'a new card\'s form',
    show: async (page) => {
      await column(page, 'todo').getByRole('button', { name: 'create new', exact: true }).click()
      await column(page, 'todo').locator('.card-form').waitFor()
    },
  },
  { name: 'the edit dialog', show: (page) => cardMenu(page, 'alpha', 'edit').then(() => dialog(page).getByLabel('Name').waitFor()) },
  { name: 'the details dialog', show: (page) => cardMenu(page, 'alpha', 'details').then(() => dialog(page).locator('.details-name').waitFor()) },
  { name: 'the delete confirmation', show: (page) => cardMenu(page, 'alpha', 'delete').then(() => dialog(page).getByText('Delete this issue?').waitFor()) },
  {
    name: 'a column\'s deletion',
    show: async (page) => {
      await showColumn(page, 'done')
      await column(page, 'done').getByRole('button', { name: 'column menu' }).click()
      await overlay(page).locator('.v-list-item').getByText('delete', { exact: true }).click()
      await dialog(page).getByText('Delete this column?').waitFor()
    },
  },
  {
    name: 'the rename form',
    show: async (page) => {
      await showColumn(page, 'doing')
      await column(page, 'doing').getByRole('button', { name: 'column menu' }).click()
      await overlay(page).locator('.v-list-item').getByText('rename', { exact: true }).click()
      await column(page, 'doing').locator('.column-form').waitFor()
    },
  },
  {
    name: 'a new column\'s form',
    show: async (page) => {
      await column(page, 'todo').getByRole('button', { name: 'column menu' }).click()
      await overlay(page).locator('.v-list-item').getByText('add column', { exact: true }).click()
      await page.locator('.column-add').waitFor()
    },
  },
  {
    name: 'an edit that meets another person\'s change',
    show: async (page, board) => {
      await cardMenu(page, 'alpha', 'edit')
      await until(async () => !(await dialog(page).getByLabel('Name').isDisabled()), 'the issue read')
      const id = board.sql("select id from issues where name = 'alpha'")
      await board.api('PUT', `/api/issues/${id}`, { description: 'changed elsewhere' })
      await dialog(page).getByLabel('Name').fill('alpha two')
      await dialog(page).getByRole('button', { name: 'save' }).click()
      await dialog(page).locator('.edit-conflict').waitFor()
    },
  },
  { name: 'the projects view', show: (page) => view(page, 'projects').then(() => page.getByText('Website - the site').waitFor()) },
  { name: 'the stat view', show: (page) => view(page, 'stat').then(() => page.locator('.stat-section').nth(2).waitFor()) },
  {
    name: 'the keyboard shortcuts',
    show: async (page) => {
      await card(column(page, 'todo'), 'alpha').focus()
      await page.keyboard.press('?')
      await dialog(page).getByRole('table', { name: 'keyboard shortcuts' }).waitFor()
    },
  },
  {
    name: 'a message with "undo"',
    show: async (page) => {
      await cardMenu(page, 'alpha', 'move to')
      // A phone's "move to" lists the columns by name.
      const entry = page.viewportSize().width < 600 ? 'done' : 'bottom of done'
      await page.locator('.move-to').getByText(entry, { exact: true }).click()
      await page.locator('.feedback').getByRole('button', { name: 'undo' }).waitFor()
    },
  },
]

export const SIZES = {
  laptop: { name: '1280×800', viewport: { width: 1280, height: 800 }, touch: false },
  phone: { name: '390×844', viewport: { width: 390, height: 844 }, touch: true },
}

// Waits until nothing is moving in or out (a transition's colours are
// between two states).
export const settled = (page) => until(() => page.evaluate(() => ![...document.querySelectorAll('*')].some((el) => [...el.classList].some((k) => /-(enter|leave)-(active|from|to)$/.test(k)))), 'the transitions')

// Adds a test of every screen at `size` (one of SIZES) in the theme the
// system prefers, `scheme`; `suffix` ends the tests' names.
export function checkScreens(board, { size, scheme, suffix = '' }) {
  for (const screen of SCREENS) {
    it(`${screen.name} at ${size.name}${suffix} has no serious or critical finding`, async () => {
      await board.seed(THREE)
      const prepare = (page) => page.emulateMedia({ colorScheme: scheme })
      const { page, context } = await board.open(undefined, { viewport: size.viewport, touch: size.touch, prepare })
      await until(async () => (await locate.names(column(page, 'todo'))).length === 2, 'the board')
      await screen.show(page, board)
      await settled(page)
      assert.deepEqual(await axeFindings(page), [])
      await context.close()
    })
  }

  it(`the token prompt at ${size.name}${suffix} has no serious or critical finding`, async () => {
    await board.seed(THREE)
    // The server answers as one with a token would until one is saved.
    const prepare = (page) => Promise.all([page.emulateMedia({ colorScheme: scheme }), page.route('**/api/**', (route) => (route.request().headers().authorization
      ? route.continue()
      : route.fulfill({ status: 401, contentType: 'application/json', body: '{"status":"Error","message":"unauthorized","data":null}' })))])
    const { page, context } = await board.open(undefined, { viewport: size.viewport, touch: size.touch, prepare })
    await page.getByRole('textbox', { name: 'token' }).waitFor()
    // The requests held for the token show the busy bar after a second.
    await page.locator('.busy-bar').waitFor()
    await settled(page)
    assert.deepEqual(await axeFindings(page), [])
    await context.close()
  })

  // The bar that shows while a request takes longer than a second (on a
  // busy machine, the token prompt's too).
  it(`the busy bar at ${size.name}${suffix} has no serious or critical finding`, async () => {
    await board.seed(THREE)
    let release
    const held = new Promise((resolve) => { release = resolve })
    const prepare = (page) => Promise.all([page.emulateMedia({ colorScheme: scheme }), page.route((url) => url.pathname === '/api/statuses', async (route) => { await held; await route.continue() })])
    const { page, context } = await board.open(undefined, { viewport: size.viewport, touch: size.touch, prepare })
    await page.locator('.busy-bar').waitFor()
    assert.deepEqual(await axeFindings(page), [])
    release()
    await context.close()
  })
}
