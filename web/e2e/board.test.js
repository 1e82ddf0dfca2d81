import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { Board, buildDir, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

// Seeds the tables (when given data) and opens the page.
async function openBoard(data) {
  const seeded = data ? await board.seed(data) : null
  const session = await board.open()
  return { ...session, seeded }
}

const column = (page, name) =>
  page.locator('.v-col > .v-sheet').filter({ has: page.locator('.v-toolbar .text-uppercase', { hasText: new RegExp(`^${name}$`) }) })
const items = (col) => col.locator('.v-list-item.mb-1')
const item = (col, name) => items(col).filter({ has: col.page().locator('.text-body-1', { hasText: new RegExp(`^${name}$`) }) })
const names = (col) => col.locator('.v-list-item.mb-1 .text-body-1').allTextContents()
const count = async (col) => (await col.locator('.v-toolbar .v-chip').textContent()).trim()
const view = (page, name) => page.locator('.v-app-bar .v-btn').filter({ hasText: new RegExp(`^${name}$`) }).click()
const calls = (requests) => requests.filter((r) => !r.redirected).map((r) => `${r.method} ${r.path}`)
const orders = (requests) => requests.filter((r) => r.path === '/api/issues/positions').map((r) => JSON.parse(r.body))
const LOADS = ['GET /api/projects', 'GET /api/statuses', 'GET /api/issues']
// The board loads the labels of each project too, once the projects are in.
const BOARD_LOADS = [...LOADS, 'GET /api/projects/1/labels']

// Drags by the handle (or any other part) of an issue onto a point a few
// pixels inside the top edge of the target.
async function drag(source, target) {
  const box = await target.boundingBox()
  await source.dragTo(target, { targetPosition: { x: box.width / 2, y: 4 } })
}

// Drags and waits for the answer to the order message that the drop sends.
async function dragAndWait(page, source, target) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'), { timeout: 10_000 })
  await drag(source, target)
  return answered
}

// Positions as stored: rows "status|id|position" ordered by status and position.
const stored = () => board.sql('select status_id, id, position from issues order by status_id, position, id').split('\n').filter(Boolean)

async function waitForBoard(page, col, n) {
  await until(async () => (await items(col).count()) === n, `${n} issues in the column`)
}

const THREE = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'alpha', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'charlie', status: 0, position: 2 },
    { name: 'delta', status: 1, position: 0 },
  ],
}

describe('the page', { timeout: 600_000 }, () => {
  it('starts with the board, its title and the counter', async () => {
    const { page, errors } = await openBoard(THREE)
    await until(async () => (await page.locator('.v-app-bar-title').textContent())?.trim() === 'Application - component: issues', 'the title')
    assert.equal((await page.locator('.hello').textContent()).trim(), 'COUNT: 0')
    await waitForBoard(page, column(page, 'todo'), 3)
    assert.equal(await page.title(), 'Vite App')
    const click = page.locator('.hello + .v-btn')
    for (let i = 0; i < 3; i++) await click.click()
    await view(page, 'stat')
    await view(page, 'issues')
    assert.equal((await page.locator('.hello').textContent()).trim(), 'COUNT: 3')
    assert.deepEqual(errors, [])
  })

  it('loads the three lists in order at start and again on entering "tests" only', async () => {
    const { page, requests } = await openBoard(THREE)
    await until(() => requests.length === 6, 'six requests')
    assert.deepEqual(calls(requests), BOARD_LOADS)
    assert.deepEqual(requests.filter((r) => r.redirected).map((r) => r.path).sort(), ['/api/issues/', '/api/statuses/'])
    for (const name of ['projects', 'stat', 'issues']) await view(page, name)
    await view(page, 'tests')
    await until(() => calls(requests).length === 7, 'the loads of "tests"')
    await until(() => requests.length === 11, 'their redirects')
    assert.deepEqual(calls(requests), [...BOARD_LOADS, ...LOADS])
  })

  it('shows one column per status with its issues and counts', async () => {
    const { page } = await openBoard(THREE)
    await waitForBoard(page, column(page, 'todo'), 3)
    const columns = page.locator('.v-col > .v-sheet')
    assert.equal(await columns.count(), 3)
    assert.deepEqual(await page.locator('.v-col > .v-sheet .v-toolbar .text-uppercase').allInnerTexts(), ['TODO', 'DOING', 'DONE'])
    assert.deepEqual(await names(column(page, 'todo')), ['alpha', 'bravo', 'charlie'])
    assert.deepEqual(await names(column(page, 'doing')), ['delta'])
    assert.deepEqual(await names(column(page, 'done')), [])
    assert.deepEqual([await count(column(page, 'todo')), await count(column(page, 'doing')), await count(column(page, 'done'))], ['3', '1', '0'])
    mkdirSync(buildDir, { recursive: true })
    await page.screenshot({ path: join(buildDir, 'board.png'), fullPage: true })
  })

  it('dragging the second issue to the top sends one order and stores positions 0, 1, 2', async () => {
    const { page, requests, seeded } = await openBoard(THREE)
    const todo = column(page, 'todo')
    await waitForBoard(page, todo, 3)
    const answer = await dragAndWait(page, item(todo, 'bravo').locator('.handle'), item(todo, 'alpha'))
    assert.equal(answer.status(), 200)
    const [a, b, c] = seeded.issues
    const id = seeded.statuses[0].id
    assert.deepEqual(orders(requests), [{ status_id: id, positions: [b.id, a.id, c.id], expected: [a.id, b.id, c.id] }])
    assert.deepEqual(await names(todo), ['bravo', 'alpha', 'charlie'])
    assert.deepEqual(stored().slice(0, 3), [`${id}|${b.id}|0`, `${id}|${a.id}|1`, `${id}|${c.id}|2`])
  })

  it('dragging into another column sends one order, for the receiving column only', async () => {
    const { page, requests, seeded } = await openBoard(THREE)
    const todo = column(page, 'todo')
    const doing = column(page, 'doing')
    const done = column(page, 'done')
    await waitForBoard(page, todo, 3)
    const [a, b, c, d] = seeded.issues
    const [s1, s2, s3] = seeded.statuses.map((s) => s.id)

    await dragAndWait(page, item(todo, 'charlie').locator('.handle'), item(doing, 'delta'))
    assert.deepEqual(orders(requests), [{ status_id: s2, positions: [c.id, d.id], expected: [d.id] }])
    assert.deepEqual([await count(todo), await count(doing)], ['2', '2'])

    await dragAndWait(page, item(todo, 'alpha').locator('.handle'), done.locator('.v-list'))
    assert.deepEqual(orders(requests).at(-1), { status_id: s3, positions: [a.id], expected: [] })
    assert.equal(orders(requests).length, 2)
    assert.deepEqual([await names(todo), await names(doing), await names(done)], [['bravo'], ['charlie', 'delta'], ['alpha']])
    assert.deepEqual(stored(), [`${s1}|${b.id}|1`, `${s2}|${c.id}|0`, `${s2}|${d.id}|1`, `${s3}|${a.id}|0`])
  })

  it('dropping in place or pressing on the text sends nothing', async () => {
    const { page, requests, seeded } = await openBoard(THREE)
    const todo = column(page, 'todo')
    await waitForBoard(page, todo, 3)
    await drag(item(todo, 'alpha').locator('.handle'), item(todo, 'alpha'))
    await drag(item(todo, 'charlie').locator('.text-body-1'), item(todo, 'alpha'))
    assert.deepEqual(await names(todo), ['alpha', 'bravo', 'charlie'])
    // A real move afterwards: its message must be the first and only one.
    await dragAndWait(page, item(todo, 'charlie').locator('.handle'), item(todo, 'alpha'))
    const [a, b, c] = seeded.issues
    assert.deepEqual(orders(requests), [{ status_id: seeded.statuses[0].id, positions: [c.id, a.id, b.id], expected: [a.id, b.id, c.id] }])
  })

  it('shows the stored order after a reload', async () => {
    const { page } = await openBoard(THREE)
    const todo = column(page, 'todo')
    await waitForBoard(page, todo, 3)
    await dragAndWait(page, item(todo, 'charlie').locator('.handle'), item(todo, 'alpha'))
    await page.reload()
    await waitForBoard(page, todo, 3)
    assert.deepEqual(await names(todo), ['charlie', 'alpha', 'bravo'])
  })

  it('still shows a moved issue in its new column after switching views', async () => {
    const { page, requests } = await openBoard(THREE)
    const todo = column(page, 'todo')
    const doing = column(page, 'doing')
    await waitForBoard(page, todo, 3)
    await dragAndWait(page, item(todo, 'bravo').locator('.handle'), item(doing, 'delta'))
    await view(page, 'projects')
    await until(async () => (await page.locator('.v-col > .v-sheet').count()) === 0, 'the board to go')
    await view(page, 'issues')
    await waitForBoard(page, doing, 2)
    assert.deepEqual([await names(todo), await names(doing)], [['alpha', 'charlie'], ['bravo', 'delta']])
    assert.deepEqual(calls(requests), BOARD_LOADS.concat(['POST /api/issues/positions']))
  })

  it('shows what is stored when an order message fails', async () => {
    const { page, requests, seeded } = await openBoard(THREE)
    const todo = column(page, 'todo')
    await waitForBoard(page, todo, 3)
    const [a, b, c] = seeded.issues
    // Deleted behind the page's back (no change event), so that it stays stale.
    board.sql(`set session_replication_role = replica; delete from issues where id = ${a.id}`)
    const reloaded = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/issues/', { timeout: 10_000 })
    const answer = await dragAndWait(page, item(todo, 'charlie').locator('.handle'), item(todo, 'alpha'))
    // The order expected alpha, which is gone: the server stored nothing.
    assert.equal(answer.status(), 409)
    await reloaded
    await waitForBoard(page, todo, 2)
    assert.deepEqual(await names(todo), ['bravo', 'charlie'])
    const id = seeded.statuses[0].id
    assert.deepEqual(stored().slice(0, 2), [`${id}|${b.id}|1`, `${id}|${c.id}|2`])
    assert.deepEqual(calls(requests), [...BOARD_LOADS, 'POST /api/issues/positions', 'GET /api/issues'])
  })

  it('gives five statuses five equal columns, none narrower than 280 px', async () => {
    const { page } = await openBoard({ statuses: ['a', 'backlog of things', 'c', 'd', 'e'], issues: [{ name: 'one with a rather long name', status: 0 }] })
    await waitForBoard(page, column(page, 'a'), 1)
    const row = page.locator('.v-row').nth(1)
    const cols = row.locator(':scope > .v-col')
    assert.equal(await cols.count(), 5)
    const widths = await Promise.all((await cols.all()).map(async (c) => (await c.boundingBox()).width))
    const rowWidth = (await row.boundingBox()).width
    for (const w of widths) assert.ok(Math.abs(w - Math.max(280, rowWidth / 5)) < 2, `column width ${w} of row ${rowWidth}`)
    // No width class that the grid does not define (such as v-col-2.4).
    for (const c of await cols.all()) assert.deepEqual((await c.getAttribute('class')).split(/\s+/).filter((k) => k.startsWith('v-col')), ['v-col'])
  })

  it('creates, edits and deletes a project in "tests"', async () => {
    const { page, requests } = await openBoard(THREE)
    await view(page, 'tests')
    await until(() => calls(requests).length === 7, 'the loads of "tests"')
    const lines = page.locator('.v-sheet .d-flex.ga-2:has(.v-btn)')
    await until(async () => (await lines.count()) === 1, 'the seeded project')
    const nameField = page.getByLabel('Name')
    const descriptionField = page.getByLabel('Description')
    const save = page.locator('button[type=submit]')

    await nameField.fill('Mobile app')
    await descriptionField.fill('phones')
    let answered = page.waitForResponse((r) => r.request().method() === 'POST' && r.url().endsWith('/api/projects'))
    await save.click()
    assert.equal((await answered).status(), 201)
    await until(async () => (await lines.count()) === 2, 'the new line')
    assert.match(await lines.nth(1).innerText(), /Mobile app\s+phones\s+MOB/)
    assert.deepEqual([await nameField.inputValue(), await descriptionField.inputValue()], ['', ''])

    await lines.nth(1).getByRole('button', { name: 'edit' }).click()
    assert.deepEqual([await nameField.inputValue(), await descriptionField.inputValue()], ['Mobile app', 'phones'])
    await descriptionField.fill('tablets')
    answered = page.waitForResponse((r) => r.request().method() === 'PUT')
    await save.click()
    const put = await answered
    const id = board.sql("select id from projects where name = 'Mobile app'")
    assert.equal(new URL(put.url()).pathname, `/api/projects/${id}`)
    assert.deepEqual(JSON.parse(put.request().postData()), { name: 'Mobile app', description: 'tablets' })
    await until(async () => /tablets/.test(await lines.nth(1).innerText()), 'the updated line')
    assert.equal(board.sql(`select description from projects where id = ${id}`), 'tablets')

    answered = page.waitForResponse((r) => r.request().method() === 'DELETE')
    await lines.nth(1).getByRole('button', { name: 'delete' }).click()
    // Asked first.
    const asked = page.locator('.v-overlay--active .project-delete')
    await asked.getByText('Delete the project "Mobile app"?').waitFor()
    await asked.getByRole('button', { name: 'delete' }).click()
    assert.equal((await answered).status(), 200)
    await until(async () => (await lines.count()) === 1, 'the line to go')
    assert.equal(board.sql(`select count(*) from projects where id = ${id}`), '0')
  })

  it('shows "no description" for null descriptions', async () => {
    await board.seed({ statuses: [] })
    board.sql(`insert into projects (name, description, key) values ('Nulled', null, 'NUL');
      insert into statuses (name, description, position) values ('bare', null, 0);
      insert into issues (name, description, position, project_id, status_id)
        select 'plain', null, 0, p.id, s.id from projects p, statuses s where p.key = 'NUL'`)
    const { page } = await openBoard()
    const bare = column(page, 'bare')
    await waitForBoard(page, bare, 1)
    assert.equal((await item(bare, 'plain').locator('.v-list-item-subtitle').textContent()).trim(), '')
    await view(page, 'projects')
    await until(async () => (await page.locator('.v-main').textContent()).includes('Nulled -  - NUL'), 'the project line')
    await view(page, 'tests')
    const empty = page.locator('.text-disabled', { hasText: 'no description' })
    await until(async () => (await empty.count()) === 3, 'three "no description"')
  })
})
