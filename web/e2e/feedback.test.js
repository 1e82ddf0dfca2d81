// What the page tells a person: one message per action, the last action's
// (an "undo" never belongs to an earlier one), every refusal with its own
// text, deleting a project after asking, and a database that is down.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, cards, card, names } = locate
const dialog = (page) => page.locator('.v-overlay--active .board-dialog')
const message = (page) => page.locator('.feedback-text')
const shows = (page, text) => until(async () => (await message(page).count()) > 0 && (await message(page).textContent()) === text, `"${text}"`)
const offline = (page) => page.locator('.v-app-bar').getByText('offline', { exact: true })
const UNREACHABLE = 'The database is unreachable; nothing was saved'

const BOARD = {
  statuses: ['Todo', 'In progress', 'Done'],
  issues: [
    { name: 'alpha', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'charlie', status: 1, position: 0 },
    { name: 'delta', status: 1, position: 1 },
  ],
}

async function openBoard() {
  const seeded = await board.seed(BOARD)
  const session = await board.open()
  await until(async () => (await names(column(session.page, 'Todo'))).length === 2, 'the board')
  return { ...session, seeded }
}

async function cardMenu(page, col, name, entry) {
  await card(col, name).getByRole('button', { name: 'issue menu' }).click()
  await page.locator('.v-overlay--active .card-menu').getByText(entry, { exact: true }).click()
}

async function moveTo(page, name, to) {
  await cardMenu(page, column(page, 'Todo'), name, 'move to')
  await page.locator('.v-overlay--active .move-to').getByText(`bottom of ${to}`, { exact: true }).click()
}

async function deleteCard(page, col, name) {
  await cardMenu(page, col, name, 'delete')
  const answered = page.waitForResponse((r) => r.request().method() === 'DELETE')
  await dialog(page).getByRole('button', { name: 'delete' }).click()
  return answered
}

async function deleteColumn(page, name) {
  await column(page, name).getByRole('button', { name: 'column menu' }).click()
  await page.locator('.v-overlay--active .v-list-item').getByText('delete', { exact: true }).click()
  await dialog(page).getByText('Delete this column?').waitFor()
  const answered = page.waitForResponse((r) => r.request().method() === 'DELETE')
  await dialog(page).getByRole('button', { name: 'delete' }).click()
  return answered
}

const storedIn = (status) => board.sql(`select string_agg(name, ',' order by position, id) from issues where status_id = ${status}`)

describe('messages', { timeout: 600_000 }, () => {
  // Each case: whether the move's answer is held until the delete was
  // answered (an older action answered late).
  for (const late of [false, true]) {
    it(`a delete after a move says "Issue deleted" and offers no undo${late ? ', though the move is answered later' : ''}`, async () => {
      const { page, seeded } = await openBoard()
      let release = () => {}
      if (late) {
        const held = new Promise((resolve) => { release = resolve })
        await page.route('**/api/issues/positions', async (route) => { await held; await route.continue() })
      }
      const moved = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
      await moveTo(page, 'alpha', 'Done')
      if (!late) {
        await moved
        await page.getByRole('button', { name: 'undo' }).waitFor()
      }
      assert.equal((await deleteCard(page, column(page, 'In progress'), 'charlie')).status(), 200)
      await shows(page, 'Issue deleted')
      release()
      await moved
      await new Promise((resolve) => setTimeout(resolve, 300))
      assert.equal(await message(page).textContent(), 'Issue deleted')
      assert.equal(await page.getByRole('button', { name: 'undo' }).count(), 0)
      // Both stand: nothing was undone.
      assert.equal(storedIn(seeded.statuses[2].id), 'alpha')
      assert.equal(storedIn(seeded.statuses[1].id), 'delta')
    })
  }

  it('a refused column delete says why, after a column was deleted', async () => {
    const { page } = await openBoard()
    assert.equal((await deleteColumn(page, 'Done')).status(), 200)
    await until(async () => (await column(page, 'Done').count()) === 0, 'the column to go')
    assert.equal((await deleteColumn(page, 'In progress')).status(), 400)
    await shows(page, 'This column still holds 2 issues')
    assert.equal(await column(page, 'In progress').count(), 1)
  })

  it('a refused column delete says why, after a move offered its undo', async () => {
    const { page } = await openBoard()
    const moved = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
    await moveTo(page, 'alpha', 'Done')
    await moved
    await page.getByRole('button', { name: 'undo' }).waitFor()
    assert.equal((await deleteColumn(page, 'In progress')).status(), 400)
    await shows(page, 'This column still holds 2 issues')
    assert.equal(await page.getByRole('button', { name: 'undo' }).count(), 0)
  })

  it('deleting a project asks first, and a refusal counts its cards', async () => {
    const { page } = await openBoard()
    await page.locator('.v-app-bar .v-btn').filter({ hasText: /^tests$/ }).click()
    const line = page.locator('.v-sheet .d-flex.ga-2:has(.v-btn)').filter({ hasText: 'Website' })
    await line.waitFor()
    await line.getByRole('button', { name: 'delete' }).click()
    const asked = page.locator('.v-overlay--active .project-delete')
    await asked.getByText('Delete the project "Website"?').waitFor()
    // "cancel" deletes nothing.
    await asked.getByRole('button', { name: 'cancel' }).click()
    await asked.waitFor({ state: 'detached' })
    await line.getByRole('button', { name: 'delete' }).click()
    const answered = page.waitForResponse((r) => r.request().method() === 'DELETE')
    await asked.getByRole('button', { name: 'delete' }).click()
    assert.equal((await answered).status(), 400)
    await shows(page, 'This project still holds 4 issues')
    assert.equal(board.sql('select count(*) from projects'), '1')
  })

  it('with the database down: "offline", nothing was saved (the details behind "details"), no error escapes, and back again', async () => {
    const { page } = await openBoard()
    const pageErrors = []
    page.on('pageerror', (e) => pageErrors.push(String(e)))
    const consoleErrors = []
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()) })
    board.stopDatabase()
    try {
      const todo = column(page, 'Todo')
      await todo.getByRole('button', { name: 'create new', exact: true }).click()
      await todo.getByLabel('Name').fill('echo')
      await todo.getByRole('button', { name: 'save' }).click()
      await shows(page, UNREACHABLE)
      await offline(page).waitFor({ timeout: 10_000 })
      await page.locator('.feedback').getByRole('button', { name: 'details' }).click()
      const details = (await page.locator('.feedback-details').textContent()).trim()
      assert.match(details, /connect|connection|server/i)
      assert.ok(consoleErrors.includes(details), `the console has "${details}"`)
      await page.locator('.feedback').getByRole('button', { name: 'close' }).click()
      await message(page).waitFor({ state: 'detached' })

      // A move is put back, and says the same.
      await moveTo(page, 'alpha', 'Done')
      await shows(page, UNREACHABLE)
      await until(async () => (await names(todo)).join() === 'alpha,bravo', 'the card back in its column')

      // A page opened while it is down.
      await page.reload()
      await shows(page, UNREACHABLE)
      await offline(page).waitFor({ timeout: 10_000 })
    } finally {
      board.startDatabase()
    }
    await offline(page).waitFor({ state: 'detached', timeout: 30_000 })
    await until(async () => (await names(column(page, 'Todo'))).join() === 'alpha,bravo', 'the board loaded again', 30_000)
    assert.deepEqual(pageErrors, [])
    const details = new Set(consoleErrors.filter((e) => /connect|connection|server/i.test(e) && !/Failed to load resource/.test(e)))
    assert.deepEqual(consoleErrors.filter((e) => e !== 'Ошибка' && !/^Failed to load resource/.test(e) && !details.has(e)), [])
    assert.ok(details.size > 0)
  })
})
