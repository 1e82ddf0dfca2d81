// What the accessibility suites check with axe-core, each suite in one
// theme at one size (a11y.test.js light at a laptop's size, 1280×800;
// a11y-phone light at a phone's, 390×844 with touch; a11y-dark and
// a11y-dark-phone the same in the dark theme, the system's preference):
// the board, each of its dialogs and forms, the sheet of shortcuts, a
// message with "undo", the projects and stat views, the token prompt and
// the busy bar; a card's details with every section filled (a comment
// being edited, a checklist item being renamed, an image and another
// file attached) and their pickers open, a project's labels dialog (a
// label being renamed, the question before a delete), a column's limit of
// cards being set and, on a board
// with accounts, the assignees and the members dialog.
// None may have a serious or critical finding, contrast included; at a
// phone's size no control of those detailed screens is smaller than a
// finger (44×44 px).
import assert from 'node:assert/strict'
import { it } from 'node:test'
import { axeFindings, locate, showColumn, smallTargets, until } from './harness.js'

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

// Opens the details of "alpha" once they are read (its comments, items
// and files listed).
async function openDetails(page) {
  await cardMenu(page, 'alpha', 'details')
  await dialog(page).locator('.comment').nth(1).waitFor()
  await dialog(page).locator('.attachment').nth(1).waitFor()
  await until(() => dialog(page).locator('.attachment-thumb').evaluate((img) => img.complete && img.naturalWidth > 0), 'the thumbnail')
}

async function openPicker(page, picker) {
  await dialog(page).locator(`${picker} .v-field`).click()
  await page.locator('.v-overlay--active .v-list-item').first().waitFor()
}

async function projectLabels(page) {
  await view(page, 'projects')
  await page.getByRole('button', { name: 'labels of Website' }).click()
  await page.locator('.project-labels .label-row').nth(1).waitFor()
  return page.locator('.project-labels')
}

// The screens of a card's details, the project's labels and a column's
// limit of cards: a name and the steps that bring it on screen, the
// details of "alpha" filled first.
const DETAILED = [
  {
    name: 'the details with every section, a comment edited and an item renamed',
    show: async (page) => {
      await openDetails(page)
      await dialog(page).getByRole('button', { name: /^edit the comment of/ }).first().click()
      await dialog(page).locator('.comment .v-textarea').waitFor()
      await dialog(page).getByRole('button', { name: 'rename drive' }).click()
      await dialog(page).getByRole('textbox', { name: 'rename drive' }).waitFor()
    },
  },
  { name: 'the labels picker', show: (page) => openDetails(page).then(() => openPicker(page, '.details-label-picker')) },
  { name: 'the due date field', show: (page) => openDetails(page).then(() => dialog(page).getByLabel('due date').focus()) },
  {
    name: 'the labels dialog with a label being renamed',
    show: async (page) => {
      const labels = await projectLabels(page)
      await labels.getByRole('textbox', { name: 'name of bug' }).fill('bugs')
    },
  },
  {
    name: 'the question before a label\'s delete',
    show: async (page) => {
      const labels = await projectLabels(page)
      await labels.getByRole('button', { name: 'delete bug' }).click()
      await labels.getByText('One card carries it').waitFor()
    },
  },
  {
    name: 'a column\'s limit of cards',
    show: async (page) => {
      await column(page, 'todo').getByRole('button', { name: 'column menu' }).click()
      await overlay(page).locator('.v-list-item').getByText('limit of cards', { exact: true }).click()
      await column(page, 'todo').locator('.column-limit').getByLabel('limit of cards').fill('1')
    },
  },
]

// The screens of a board with accounts (the first account, signed in, is
// the card's assignee).
const WITH_ACCOUNTS = [
  { name: 'the details with an assignee', show: (page) => openDetails(page).then(() => dialog(page).locator('.details-assignees', { hasText: 'Ada Lovelace' }).waitFor()) },
  { name: 'the assignees picker', show: (page) => openDetails(page).then(() => openPicker(page, '.details-assignee-picker')) },
  {
    name: 'the members dialog',
    show: async (page) => {
      await view(page, 'projects')
      await page.getByRole('button', { name: 'members of Website' }).click()
      await page.getByRole('dialog', { name: 'members of Website' }).getByText('open to everyone on the board').waitFor()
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

  // Checks the screen `screen` of an open page: no serious or critical
  // finding, and on a phone every control a finger's size.
  async function check(page, screen) {
    await screen.show(page, board)
    await settled(page)
    assert.deepEqual(await axeFindings(page), [], screen.name)
    if (size.touch) assert.deepEqual(await smallTargets(page), [], screen.name)
  }

  for (const screen of DETAILED) {
    it(`${screen.name} at ${size.name}${suffix} has no serious or critical finding`, async () => {
      await board.fillDetails(await board.seed(THREE))
      const prepare = (page) => page.emulateMedia({ colorScheme: scheme })
      const { page, context } = await board.open(undefined, { viewport: size.viewport, touch: size.touch, prepare })
      await until(async () => (await locate.names(column(page, 'todo'))).length === 2, 'the board')
      await check(page, screen)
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

  // Last: the board then has accounts.
  it(`the assignees and the members dialog at ${size.name}${suffix} have no serious or critical finding`, async () => {
    const seeded = await board.seed(THREE)
    await board.fillDetails(seeded)
    const prepare = (page) => page.emulateMedia({ colorScheme: scheme })
    const { page, context } = await board.open(undefined, { viewport: size.viewport, touch: size.touch, prepare })
    const made = await context.request.post(`${board.base}/api/accounts/first`, { data: { name: 'Ada Lovelace', email: 'ada@example.com', password: 'a long password' } })
    assert.equal(made.status(), 200)
    const ada = (await made.json()).data.account.id
    assert.equal((await context.request.put(`${board.base}/api/issues/${seeded.issues[0].id}/assignees`, { data: { account_ids: [ada] } })).status(), 200)
    for (const screen of WITH_ACCOUNTS) {
      await page.goto(board.base)
      await until(async () => (await locate.names(column(page, 'todo'))).length === 2, 'the board')
      await check(page, screen)
    }
    await context.close()
  })
}
