// Two people on one board at once, each with a page: editing the same
// card or column, and reordering the same column. Nobody's change is lost
// without being told: the later save meets the other's change, shown
// beside its own, and chooses; the later order is refused and its page
// shows the column as stored.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, showColumn, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const dialog = (page) => page.locator('.v-overlay--active .board-dialog')
const message = (page) => page.locator('.feedback-text')
const subtitle = (page, name) => card(column(page, 'todo'), name).locator('.v-list-item-subtitle')

const THREE = {
  statuses: ['todo', 'doing'],
  issues: [
    { name: 'alpha', status: 0, position: 0, description: 'the old text' },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'charlie', status: 0, position: 2 },
  ],
}

async function openBoth(options = {}) {
  const seeded = await board.seed(THREE)
  const pages = []
  for (let k = 0; k < 2; k++) {
    const session = await board.open(undefined, options)
    await until(async () => (await names(column(session.page, 'todo'))).length === 3, 'the board')
    pages.push(session)
  }
  return { a: pages[0], b: pages[1], seeded }
}

async function openEdit(page, name) {
  await card(column(page, 'todo'), name).getByRole('button', { name: 'issue menu' }).click()
  await page.locator('.card-menu').getByText('edit', { exact: true }).click()
  await dialog(page).getByLabel('Name').waitFor()
  await until(async () => !(await dialog(page).getByLabel('Name').isDisabled()), 'the issue read')
}

const stored = (id) => board.sql(`select name || '|' || description from issues where id = ${id}`)

describe('two people at once', { timeout: 600_000 }, () => {
  // Each case: what A changes and saves first, what B changes in the form
  // it opened before, the button B presses on the conflict, then the rows
  // B was shown (label, theirs, yours) and the card as stored.
  const cases = [
    {
      name: 'different fields, "keep mine": both changes are kept',
      a: { Description: 'A wrote this' }, b: { Name: 'alpha by B' }, press: 'keep mine',
      rows: [['Description', 'A wrote this', 'not changed by you']], stored: 'alpha by B|A wrote this',
    },
    {
      name: 'different fields, "take theirs": only A\'s change',
      a: { Description: 'A wrote this' }, b: { Name: 'alpha by B' }, press: 'take theirs',
      rows: [['Description', 'A wrote this', 'not changed by you']], stored: 'alpha|A wrote this',
    },
    {
      name: 'the same field, "keep mine": B\'s text',
      a: { Description: 'A wrote this' }, b: { Description: 'B wrote that' }, press: 'keep mine',
      rows: [['Description', 'A wrote this', 'B wrote that']], stored: 'alpha|B wrote that',
    },
  ]
  for (const c of cases) {
    it(`two edits of one card: ${c.name}`, async () => {
      const { a, b, seeded } = await openBoth()
      const id = seeded.issues[0].id
      await openEdit(a.page, 'alpha')
      await openEdit(b.page, 'alpha')
      for (const [label, text] of Object.entries(c.a)) await dialog(a.page).getByLabel(label).fill(text)
      await dialog(a.page).getByRole('button', { name: 'save' }).click()
      await dialog(a.page).waitFor({ state: 'detached' })
      // B's board has taken A's change meanwhile.
      await until(async () => (await subtitle(b.page, 'alpha').textContent()) === 'A wrote this', 'A\'s text on B\'s board')
      for (const [label, text] of Object.entries(c.b)) await dialog(b.page).getByLabel(label).fill(text)
      await dialog(b.page).getByRole('button', { name: 'save' }).click()
      const conflict = dialog(b.page).locator('.edit-conflict')
      await conflict.waitFor({ timeout: 10_000 })
      const rows = await conflict.locator('.conflict-row').evaluateAll((els) => els.map((el) => [
        el.querySelector('.text-subtitle-2').textContent.trim(),
        el.querySelector('.conflict-theirs .conflict-value').textContent,
        el.querySelector('.conflict-mine').textContent.replace(/^\s*yours:\s*/, '').trim(),
      ]))
      assert.deepEqual(rows, c.rows)
      // Nothing of B's was stored before B chose.
      assert.equal(stored(id), 'alpha|A wrote this')
      await conflict.getByRole('button', { name: c.press }).click()
      await dialog(b.page).waitFor({ state: 'detached' })
      await until(() => stored(id) === c.stored, `"${c.stored}" stored`)
      const [name, description] = c.stored.split('|')
      for (const { page } of [a, b]) {
        await until(async () => (await names(column(page, 'todo')))[0] === name && (await subtitle(page, name).textContent()) === description, 'the stored card on both pages')
      }
      assert.deepEqual([...a.errors, ...b.errors.filter((e) => !/409|Conflict/.test(e))], [])
    })
  }

  const SIZES = [
    { name: '1280×800', viewport: { width: 1280, height: 800 }, touch: false },
    { name: '390×844', viewport: { width: 390, height: 844 }, touch: true },
  ]
  for (const size of SIZES) {
    it(`two renames of one column at ${size.name}: the later one meets the other and keeps both`, async () => {
      const { a, b, seeded } = await openBoth({ viewport: size.viewport, touch: size.touch })
      const rename = async (page) => {
        await showColumn(page, 'doing')
        await column(page, 'doing').getByRole('button', { name: 'column menu' }).click()
        await page.locator('.v-overlay--active .v-list-item').getByText('rename', { exact: true }).click()
        await column(page, 'doing').locator('.column-form').getByLabel('Name').waitFor()
        await until(async () => !(await column(page, 'doing').locator('.column-form').getByLabel('Name').isDisabled()), 'the column read')
        return column(page, 'doing').locator('.column-form')
      }
      const formA = await rename(a.page)
      const formB = await rename(b.page)
      await formA.getByLabel('Description').fill('being worked on')
      await formA.getByRole('button', { name: 'save' }).click()
      await formA.waitFor({ state: 'detached' })
      await until(() => board.sql(`select description from statuses where id = ${seeded.statuses[1].id}`) === 'being worked on', 'A\'s description stored')
      await formB.getByLabel('Name').fill('in progress')
      await formB.getByRole('button', { name: 'save' }).click()
      const conflict = b.page.locator('.column-form .edit-conflict')
      await conflict.waitFor({ timeout: 10_000 })
      assert.match(await conflict.innerText(), /Description\s+theirs:\s+being worked on\s+yours:\s+not changed by you/)
      // The choice fits in the column.
      const box = await column(b.page, 'doing').boundingBox()
      for (const label of ['keep mine', 'take theirs']) {
        const button = await conflict.getByRole('button', { name: label }).boundingBox()
        assert.ok(button.x >= box.x && button.x + button.width <= box.x + box.width + 0.5, `"${label}" inside the column`)
      }
      await conflict.getByRole('button', { name: 'keep mine' }).click()
      await until(() => board.sql(`select name || '|' || description from statuses where id = ${seeded.statuses[1].id}`) === 'in progress|being worked on', 'both changes stored')
      for (const { page } of [a, b]) await column(page, 'in progress').waitFor({ timeout: 10_000 })
    })
  }

  it('two reorders of one column at once: the later is refused, told, and shows the stored order', async () => {
    const { a, b, seeded } = await openBoth()
    const [alpha, bravo, charlie] = seeded.issues.map((i) => i.id)
    // A's order waits on its way until B's is stored: both moved from the
    // same column as it was.
    let release
    const held = new Promise((resolve) => { release = resolve })
    await a.page.route('**/api/issues/positions', async (route) => { await held; await route.continue() })
    const drop = async (page, from, onto) => {
      const todo = column(page, 'todo')
      const box = await card(todo, onto).boundingBox()
      await card(todo, from).locator('.handle').dragTo(card(todo, onto), { targetPosition: { x: box.width / 2, y: 4 } })
    }
    const answeredA = a.page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
    await drop(a.page, 'charlie', 'alpha')
    const answeredB = b.page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
    await drop(b.page, 'bravo', 'alpha')
    assert.equal((await answeredB).status(), 200)
    release()
    assert.equal((await answeredA).status(), 409)
    const stored = () => board.sql(`select string_agg(id::text, ',' order by position, id) from issues where status_id = ${seeded.statuses[0].id}`)
    assert.equal(stored(), [bravo, alpha, charlie].join())
    await until(async () => (await message(a.page).textContent()) === '"todo" was changed by someone else meanwhile; your order was not saved', 'A told')
    for (const { page } of [a, b]) {
      await until(async () => (await names(column(page, 'todo'))).join() === 'bravo,alpha,charlie', 'the stored order on both pages')
    }
    assert.equal(await a.page.getByRole('button', { name: 'undo' }).count(), 0)
  })
})
