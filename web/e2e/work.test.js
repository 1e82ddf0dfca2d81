// The tasks a person does on the board: cards (create, edit, move to,
// delete, details), columns (add, rename, delete, reorder), finding cards
// (search, project chips), messages and undo, and the keyboard. The tests
// of routes that this server build does not serve yet are skipped, each
// naming the missing route.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, serves, until } from './harness.js'

const board = new Board()
const routes = {}

before(async () => {
  await board.start()
  routes.issue = await serves(board.base, 'PUT', '/api/issues/1')
  routes.status = await serves(board.base, 'PUT', '/api/statuses/1')
  routes.positions = await serves(board.base, 'POST', '/api/statuses/positions')
}, { timeout: 180_000 })
after(() => board.stop())

const { column, cards, card, names, count } = locate
const orders = (requests) => requests.filter((r) => r.path === '/api/issues/positions').map((r) => JSON.parse(r.body))
const bodies = (requests, method, path) => requests.filter((r) => r.method === method && path.test(r.path)).map((r) => JSON.parse(r.body ?? 'null'))
const dialog = (page) => page.locator('.v-overlay--active .board-dialog')
const message = (page) => page.locator('.feedback-text')
const stored = (status) => board.sql(`select id from issues where status_id = ${status} order by position, id`).split('\n').filter(Boolean).map(Number)

const THREE = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'alpha', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'charlie', status: 0, position: 2, description: 'first line\nsecond line' },
    { name: 'delta', status: 1, position: 0 },
  ],
}

// Seeds the tables (unless `data` is null) and opens the page once the
// first column is there.
async function openBoard(data = THREE) {
  const seeded = data ? await board.seed(data) : null
  const session = await board.open()
  if (data?.statuses.length) await column(session.page, data.statuses[0]).waitFor({ timeout: 10_000 })
  return { ...session, seeded }
}

async function cardMenu(page, col, name, entry) {
  await card(col, name).getByRole('button', { name: 'issue menu' }).click()
  await page.locator('.card-menu').getByText(entry, { exact: true }).click()
}

async function columnMenu(page, col, entry) {
  await col.getByRole('button', { name: 'column menu' }).click()
  await page.locator('.v-overlay--active .v-list-item').getByText(entry, { exact: true }).click()
}

function skipUnless(t, ready, route) {
  if (!ready) t.skip(`${route} is not served by this server build`)
  return !ready
}

describe('working on the board', { timeout: 600_000 }, () => {
  it('creates a card at the end of a column', async () => {
    const { page, requests, seeded } = await openBoard()
    const todo = column(page, 'todo')
    await todo.getByRole('button', { name: 'create new', exact: true }).click()
    const save = todo.getByRole('button', { name: 'save' })
    assert.equal(await save.isDisabled(), true)
    await todo.getByLabel('Description').fill('the new one')
    await todo.getByLabel('Name').fill('echo')
    assert.equal(await save.isDisabled(), false)
    await todo.getByLabel('Name').press('Enter')
    await until(async () => (await names(todo)).at(-1) === 'echo', 'the new card')
    const [body] = bodies(requests, 'POST', /^\/api\/issues$/)
    assert.deepEqual(body, { name: 'echo', description: 'the new one', status_id: seeded.statuses[0].id, project_id: seeded.project.id, position: 3 })
    const id = Number(board.sql("select id from issues where name = 'echo'"))
    assert.equal((await card(todo, 'echo').locator('.issue-key').textContent()).trim(), `${seeded.project.key}-${id}`)
    assert.equal(await count(todo), '4')
    // The start-up load and its redirect only: the list was not loaded again.
    assert.equal(requests.filter((r) => r.method === 'GET' && r.path.startsWith('/api/issues')).length, 2)
  })

  it('asks for a project first when there is none', async () => {
    await board.seed({ statuses: ['todo'] })
    board.sql('delete from projects')
    const { page } = await openBoard(null)
    const todo = column(page, 'todo')
    await todo.waitFor()
    await todo.getByRole('button', { name: 'create new', exact: true }).click()
    await todo.getByText('Create a project first').waitFor()
    await todo.getByRole('button', { name: 'new project' }).click()
    await dialog(page).getByLabel('Name').fill('Mobile')
    await dialog(page).getByRole('button', { name: 'save' }).click()
    await todo.locator('.v-select').waitFor()
    assert.match(await todo.locator('.v-select').innerText(), /Mobile/)
  })

  it('edits a card in place', async (t) => {
    if (skipUnless(t, routes.issue, 'PUT /api/issues/{id}')) return
    const { page, requests, seeded } = await openBoard()
    const todo = column(page, 'todo')
    await cardMenu(page, todo, 'bravo', 'edit')
    await dialog(page).getByLabel('Name').fill('bravo two')
    await dialog(page).getByRole('button', { name: 'save' }).click()
    await until(async () => (await names(todo))[1] === 'bravo two', 'the edited card')
    assert.deepEqual(bodies(requests, 'PUT', /^\/api\/issues\/\d+$/), [{ name: 'bravo two' }])
    assert.equal(board.sql(`select name from issues where id = ${seeded.issues[1].id}`), 'bravo two')
  })

  it('moves a card to another column from its menu, and undoes it', async () => {
    const { page, requests, seeded } = await openBoard()
    const [todo, doing] = [column(page, 'todo'), column(page, 'doing')]
    const [a, b, c, d] = seeded.issues.map((i) => i.id)
    const [s1, s2] = seeded.statuses.map((s) => s.id)
    await cardMenu(page, todo, 'alpha', 'move to')
    await page.locator('.v-overlay--active .move-to').getByText('bottom of doing', { exact: true }).click()
    await until(() => orders(requests).length === 1, 'the order message')
    assert.deepEqual(orders(requests), [{ status_id: s2, positions: [d, a], expected: [d] }])
    assert.deepEqual([await names(todo), await names(doing)], [['bravo', 'charlie'], ['delta', 'alpha']])
    await until(async () => stored(s2).length === 2, 'the stored move')
    await page.getByRole('button', { name: 'undo' }).click()
    await until(async () => stored(s1).length === 3 && stored(s2).length === 1, 'the restored columns')
    assert.deepEqual([stored(s1), stored(s2)], [[a, b, c], [d]])
    assert.deepEqual([await names(todo), await names(doing)], [['alpha', 'bravo', 'charlie'], ['delta']])
  })

  it('undoes a drop into another column', async () => {
    const { page, seeded } = await openBoard()
    const [todo, doing] = [column(page, 'todo'), column(page, 'doing')]
    const [a, b, c, d] = seeded.issues.map((i) => i.id)
    const [s1, s2] = seeded.statuses.map((s) => s.id)
    const box = await card(doing, 'delta').boundingBox()
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
    await card(todo, 'bravo').locator('.handle').dragTo(card(doing, 'delta'), { targetPosition: { x: box.width / 2, y: 4 } })
    await answered
    assert.deepEqual(stored(s2), [b, d])
    await page.getByRole('button', { name: 'undo' }).click()
    await until(async () => stored(s1).length === 3, 'the restored columns')
    assert.deepEqual([stored(s1), stored(s2)], [[a, b, c], [d]])
    assert.deepEqual(await names(todo), ['alpha', 'bravo', 'charlie'])
  })

  it('deletes a card after asking', async () => {
    const { page, requests, seeded } = await openBoard()
    const todo = column(page, 'todo')
    await cardMenu(page, todo, 'alpha', 'delete')
    await dialog(page).getByText('Delete this issue?').waitFor()
    await dialog(page).getByRole('button', { name: 'delete' }).click()
    await until(async () => (await cards(todo).count()) === 2, 'the card to go')
    const id = seeded.issues[0].id
    assert.ok(requests.some((r) => r.method === 'DELETE' && r.path === `/api/issues/${id}`))
    assert.equal(board.sql(`select count(*) from issues where id = ${id}`), '0')
  })

  it('shows a card\'s details', async () => {
    const { page, seeded } = await openBoard()
    await card(column(page, 'todo'), 'charlie').locator('.text-body-1').click()
    const details = dialog(page)
    await details.waitFor()
    assert.equal(await details.locator('.details-name').textContent(), 'charlie')
    assert.equal(await details.locator('.details-description').innerText(), 'first line\nsecond line')
    assert.equal(await details.locator('.details-project').textContent(), 'Website')
    assert.equal(await details.locator('.details-column').textContent(), 'todo')
    const created = await page.evaluate((t) => new Date(t).toLocaleString(), seeded.issues[2].created)
    assert.equal(await details.locator('.details-created').textContent(), created)
  })

  const columnNames = (page) => page.locator('.v-col > .v-sheet .v-toolbar .text-uppercase').allInnerTexts()
  const storedNames = () => board.sql("select string_agg(name, ',' order by position) from statuses")
  // Each case: the board, how "add column" is reached, and the columns
  // after "save" (in order).
  const additions = [
    { name: 'from the empty board', data: { statuses: [] }, press: (page) => page.getByRole('button', { name: 'add column' }).click(), order: ['review'] },
    { name: 'from a column\'s menu, next to that column', data: { statuses: ['todo', 'doing', 'done'] }, press: (page) => columnMenu(page, column(page, 'todo'), 'add column'), order: ['todo', 'review', 'doing', 'done'] },
    { name: 'from the last column\'s menu', data: { statuses: ['todo', 'doing'] }, press: (page) => columnMenu(page, column(page, 'doing'), 'add column'), order: ['todo', 'doing', 'review'] },
  ]
  for (const c of additions) {
    it(`adds a column ${c.name}, on "save" only`, async () => {
      const { page, requests } = await openBoard(c.data)
      if (!c.data.statuses.length) await page.getByRole('button', { name: 'add column' }).waitFor()
      const form = page.locator('.column-add')
      const posts = () => requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/statuses')).length
      // "cancel" leaves nothing behind.
      await c.press(page)
      await form.getByLabel('Name').waitFor()
      await form.getByRole('button', { name: 'cancel' }).click()
      await form.waitFor({ state: 'detached' })
      assert.equal(posts(), 0)
      assert.equal(board.sql('select count(*) from statuses'), String(c.data.statuses.length))

      await c.press(page)
      await form.getByLabel('Name').fill('review')
      await form.getByLabel('Description').fill('waits for a look')
      assert.equal(posts(), 0)
      await form.getByRole('button', { name: 'save' }).click()
      const want = c.order.map((name) => name.toUpperCase()).join()
      await until(async () => (await columnNames(page)).join() === want, 'the new column in its place')
      await until(() => storedNames() === c.order.join(), 'the new column stored in its place')
      assert.equal(board.sql("select description from statuses where name = 'review'"), 'waits for a look')
      assert.equal(await form.count(), 0)
    })
  }

  it('renames a column in place', async (t) => {
    if (skipUnless(t, routes.status, 'PUT /api/statuses/{id}')) return
    const { page, requests, seeded } = await openBoard()
    await columnMenu(page, column(page, 'doing'), 'rename')
    const doing = column(page, 'doing')
    await doing.getByLabel('Name').fill('in progress')
    await doing.getByLabel('Description').fill('being worked on')
    await doing.getByRole('button', { name: 'save' }).click()
    await column(page, 'in progress').waitFor()
    assert.deepEqual(bodies(requests, 'PUT', /^\/api\/statuses\/\d+$/), [{ name: 'in progress', description: 'being worked on' }])
    assert.deepEqual(await names(column(page, 'in progress')), ['delta'])
    assert.equal(board.sql(`select name || '|' || description from statuses where id = ${seeded.statuses[1].id}`), 'in progress|being worked on')
  })

  const deletions = [
    { name: 'refuses to delete a column that holds cards', column: 'todo', shown: 'This column still holds 3 issues', left: 3 },
    { name: 'deletes an empty column', column: 'done', shown: null, left: 2 },
  ]
  for (const c of deletions) {
    it(c.name, async () => {
      const { page } = await openBoard()
      await columnMenu(page, column(page, c.column), 'delete')
      await dialog(page).getByText('Delete this column?').waitFor()
      const answered = page.waitForResponse((r) => r.request().method() === 'DELETE')
      await dialog(page).getByRole('button', { name: 'delete' }).click()
      await answered
      if (c.shown) await until(async () => (await message(page).textContent()) === c.shown, 'the refusal')
      else await until(async () => (await column(page, c.column).count()) === 0, 'the column to go')
      assert.equal(board.sql('select count(*) from statuses'), String(c.left))
      assert.equal(await page.locator('.v-col > .v-sheet').count(), c.left)
    })
  }

  it('reorders columns by dragging their toolbar', async (t) => {
    if (skipUnless(t, routes.positions, 'POST /api/statuses/positions')) return
    const { page, requests, seeded } = await openBoard()
    const [s1, s2, s3] = seeded.statuses.map((s) => s.id)
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/statuses/positions'))
    await column(page, 'done').locator('.v-toolbar-title').dragTo(column(page, 'todo').locator('.v-toolbar-title'), { targetPosition: { x: 5, y: 5 } })
    await answered
    assert.deepEqual(bodies(requests, 'POST', /^\/api\/statuses\/positions$/), [{ positions: [s3, s1, s2] }])
    await until(async () => (await page.locator('.v-col > .v-sheet .v-toolbar .text-uppercase').allInnerTexts()).join() === 'DONE,TODO,DOING', 'the new order')
    assert.equal(board.sql('select string_agg(name, \',\' order by position) from statuses'), 'done,todo,doing')
  })

  it('filters by text and project, and a drop while filtered sends the whole column', async () => {
    const { page, requests, seeded } = await openBoard()
    const other = await board.api('POST', '/api/projects', { name: 'Mobile', description: '' })
    const echo = await board.api('POST', '/api/issues', { name: 'echo', description: 'x', status_id: seeded.statuses[0].id, project_id: other.id, position: 3 })
    await page.reload()
    const todo = column(page, 'todo')
    await until(async () => (await cards(todo).count()) === 4, 'four cards')
    const [a, b, c] = seeded.issues.map((i) => i.id)

    await page.getByRole('textbox', { name: 'search' }).fill('LINE')
    await until(async () => (await count(todo)) === '1 / 4', 'the filtered count')
    assert.deepEqual(await names(todo), ['charlie'])
    await page.getByRole('textbox', { name: 'search' }).fill(`web-${b}`)
    await until(async () => (await names(todo)).join() === 'bravo', 'the key match')
    await page.getByRole('button', { name: /clear/i }).click()
    await until(async () => (await count(todo)) === '4', 'the whole column')

    await page.locator('.project-chip', { hasText: 'Website' }).click()
    await until(async () => (await names(todo)).join() === 'echo', 'the other project only')
    await page.reload()
    await until(async () => (await count(todo)) === '1 / 4', 'the choice after a reload')
    await page.locator('.project-chip', { hasText: 'Website' }).click()

    await page.getByRole('textbox', { name: 'search' }).fill('a')
    await until(async () => (await names(todo)).join() === 'alpha,bravo,charlie', 'the filtered cards')
    const box = await card(todo, 'alpha').boundingBox()
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
    await card(todo, 'charlie').locator('.handle').dragTo(card(todo, 'alpha'), { targetPosition: { x: box.width / 2, y: 4 } })
    await answered
    assert.deepEqual(orders(requests).at(-1), { status_id: seeded.statuses[0].id, positions: [c, a, b, echo.id], expected: [a, b, c, echo.id] })
  })

  // Deletes the first issue behind the page's back (with the triggers off,
  // so no change event): the page, being live, would otherwise take the
  // card away, and these cases need it still shown.
  const staleDelete = (seeded) => board.sql(`set session_replication_role = replica; delete from issues where id = ${seeded.issues[0].id}`)
  // Deletes the column "doing" behind the page's back, the same way (its
  // card stays, pointing at it): an order into it is refused.
  const staleColumn = (seeded) => board.sql(`set session_replication_role = replica; delete from statuses where id = ${seeded.statuses[1].id}`)
  const dropOnAlpha = async (page) => {
    const todo = column(page, 'todo')
    const box = await card(todo, 'alpha').boundingBox()
    await card(todo, 'charlie').locator('.handle').dragTo(card(todo, 'alpha'), { targetPosition: { x: box.width / 2, y: 4 } })
  }
  const failures = [
    { name: 'a refused delete shows the server\'s text', before: staleDelete, act: (page) => cardMenu(page, column(page, 'todo'), 'alpha', 'delete').then(() => dialog(page).getByRole('button', { name: 'delete' }).click()), shown: 'issue not found' },
    {
      name: 'a failed drop says the order was not saved',
      before: staleColumn,
      act: async (page) => {
        const box = await card(column(page, 'doing'), 'delta').boundingBox()
        await card(column(page, 'todo'), 'alpha').locator('.handle').dragTo(card(column(page, 'doing'), 'delta'), { targetPosition: { x: box.width / 2, y: 4 } })
      },
      shown: 'The new order was not saved',
    },
    {
      // The order expects alpha, which is gone.
      name: 'a drop into a column changed meanwhile says so',
      before: staleDelete,
      act: dropOnAlpha,
      shown: '"todo" was changed by someone else meanwhile; your order was not saved',
    },
  ]
  for (const c of failures) {
    it(c.name, async () => {
      const { page, seeded } = await openBoard()
      await until(async () => (await cards(column(page, 'todo')).count()) === 3, 'the cards')
      await c.before(seeded)
      await c.act(page)
      await until(async () => (await message(page).count()) && (await message(page).textContent()) === c.shown, `"${c.shown}"`)
    })
  }

  it('moves a card with the keyboard', async () => {
    const { page, requests, seeded } = await openBoard()
    const [todo, doing] = [column(page, 'todo'), column(page, 'doing')]
    const [a, , , d] = seeded.issues.map((i) => i.id)
    await card(todo, 'alpha').focus()
    for (const key of ['Space', 'ArrowDown', 'ArrowRight', 'ArrowUp', 'Space']) await page.keyboard.press(key)
    await until(() => orders(requests).length === 1, 'the order message')
    assert.deepEqual(orders(requests), [{ status_id: seeded.statuses[1].id, positions: [a, d], expected: [d] }])
    assert.deepEqual(await names(doing), ['alpha', 'delta'])
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.issueId), String(a))
    await card(todo, 'bravo').focus()
    for (const key of ['Space', 'ArrowDown', 'Escape']) await page.keyboard.press(key)
    assert.deepEqual(await names(todo), ['bravo', 'charlie'])
    assert.equal(orders(requests).length, 1)
  })

  it('shows the figures of the loaded lists in "stat"', async () => {
    const { page, requests, errors } = await openBoard()
    await until(async () => (await cards(column(page, 'todo')).count()) === 3, 'the cards')
    const before = requests.length
    await page.locator('.v-app-bar .v-btn').filter({ hasText: /^stat$/ }).click()
    await page.locator('.v-main .text-h6', { hasText: /^stat$/ }).waitFor()
    const sections = page.locator('.stat-section')
    await until(async () => (await sections.count()) === 4, 'four charts')
    assert.equal(await sections.locator('canvas').count(), 4)
    assert.match(await sections.nth(0).locator('.stat-numbers').innerText(), /todo\s+3\s+doing\s+1\s+done\s+0/)
    assert.match(await sections.nth(1).locator('.stat-numbers').innerText(), /Website\s+4/)
    const days = await sections.nth(2).locator('.stat-numbers tr').allInnerTexts()
    assert.equal(days.length, 30)
    assert.match(days.at(-1), /\s4$/)
    assert.match(await sections.nth(3).locator('.stat-numbers').innerText(), /overdue\s+0\s+due this week\s+0/)
    assert.equal(requests.length, before)
    assert.deepEqual(errors, [])
  })
})
