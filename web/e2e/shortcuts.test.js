// The keyboard shortcuts in the browser: the sheet that ? opens, new card,
// search, edit, details and delete by key (the card deleted once the
// question is answered "delete", kept on "cancel"), [ and ] moving a card
// with the move read out from the live region (as a drag and the menu's
// "move to" are), and no shortcut while typing in the search field; on a
// board with accounts, a assigning the focused card to the person signed
// in, l and d opening its details at its labels and at its due date. On a
// phone (390×844, touch), which shows one column under its tabs, ← and →
// show the neighbouring column and focus its card, and [ and ] (and the
// menu's "move to") show the column the card went to, with the card
// focused.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, mouseDrag, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const dialog = (page) => page.locator('.v-overlay--active .board-dialog')
const announced = (page) => page.locator('.announcer').textContent()
const stored = (status) => board.sql(`select name from issues where status_id = ${status} order by position, id`).split('\n').filter(Boolean)
const focusedCard = (page) => page.evaluate(() => document.activeElement?.closest('[data-issue-id]')?.querySelector('.card-name')?.textContent ?? null)
const gone = (page) => until(async () => (await page.locator('.v-overlay--active').count()) === 0, 'the dialog to close')

const THREE = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'Fix the tap', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'charlie', status: 2, position: 0 },
    { name: 'delta', status: 2, position: 1 },
  ],
}

async function openBoard(options) {
  const seeded = await board.seed(THREE)
  const session = await board.open(undefined, options)
  await until(async () => (await names(column(session.page, 'todo'))).length === 2, 'the board')
  return { ...session, seeded }
}

describe('keyboard shortcuts', { timeout: 600_000 }, () => {
  it('? opens the sheet of shortcuts, a table of keys; Escape closes it and gives the focus back', async () => {
    const { page, context } = await openBoard()
    await card(column(page, 'todo'), 'bravo').focus()
    await page.keyboard.press('?')
    const sheet = dialog(page).filter({ has: page.getByRole('table', { name: 'keyboard shortcuts' }) })
    await sheet.waitFor()
    const rows = await sheet.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent.trim())))
    for (const [key, does] of [['?', 'show these shortcuts'], ['n', 'new card in the focused column (else the first)'], ['/', 'search the board'],
      ['e', 'edit the focused card'], ['Enter', 'open the focused card\'s details'], ['Delete', 'delete the focused card (after asking)'],
      ['[', 'move the focused card to the previous column'], [']', 'move the focused card to the next column']]) {
      assert.deepEqual(rows.find(([k]) => k === key), [key, does])
    }
    assert.ok(rows.some(([k]) => k === '↑'))
    await page.keyboard.press('Escape')
    await gone(page)
    await until(async () => (await focusedCard(page)) === 'bravo', 'the focus back on the card')
    await context.close()
  })

  it('] and [ move the focused card to the next and previous column, the card keeps the focus and the move is read out', async () => {
    const { page, context, requests } = await openBoard()
    await card(column(page, 'todo'), 'Fix the tap').focus()
    await page.keyboard.press(']')
    await until(async () => (await names(column(page, 'doing'))).includes('Fix the tap'), 'the card in "doing"')
    await until(async () => (await announced(page)) === 'Fix the tap moved to doing, position 1', 'the announcement')
    assert.equal(await page.locator('.announcer').getAttribute('aria-live'), 'polite')
    await until(async () => (await focusedCard(page)) === 'Fix the tap', 'the focus on the moved card')
    await until(() => stored(board.sql("select id from statuses where name = 'doing'")).length === 1, 'the order stored')

    // Once more to the right: the same place (the first) in "done".
    await page.keyboard.press(']')
    await until(async () => (await announced(page)) === 'Fix the tap moved to done, position 1', 'the second announcement')
    await until(() => stored(board.sql("select id from statuses where name = 'done'")).join() === 'Fix the tap,charlie,delta', 'done stored')
    // Down to the third card of "done", then back: it goes last in "doing".
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('ArrowDown')
    await until(async () => (await focusedCard(page)) === 'delta', 'the focus on delta')
    await page.keyboard.press('[')
    await until(async () => (await announced(page)) === 'delta moved to doing, position 1', 'the third announcement')
    const orders = requests.filter((r) => r.path === '/api/issues/positions').map((r) => JSON.parse(r.body).positions.length)
    assert.deepEqual(orders, [1, 3, 1])
    await context.close()
  })

  it('a drag and the card menu\'s "move to" are read out too', async () => {
    const { page, context } = await openBoard()
    await card(column(page, 'todo'), 'bravo').getByRole('button', { name: 'issue menu' }).click()
    await page.locator('.card-menu').getByText('move to', { exact: true }).click()
    await page.locator('.move-to').getByText('bottom of done', { exact: true }).click()
    await until(async () => (await announced(page)) === 'bravo moved to done, position 3', 'the menu\'s announcement')
    const target = await column(page, 'doing').locator('.column-cards').boundingBox()
    await mouseDrag(page, card(column(page, 'todo'), 'Fix the tap').locator('.handle'), target.x + target.width / 2, target.y + 20)
    await until(async () => (await announced(page)) === 'Fix the tap moved to doing, position 1', 'the drag\'s announcement')
    await context.close()
  })

  it('n opens a new card\'s form in the focused column, / goes to the search, and e, Enter and Delete act on the focused card', async () => {
    const { page, context } = await openBoard()
    await card(column(page, 'done'), 'charlie').focus()
    await page.keyboard.press('n')
    await column(page, 'done').locator('.card-form').getByLabel('Name').waitFor()
    assert.equal(await column(page, 'todo').locator('.card-form').count(), 0)
    await page.keyboard.press('Escape')

    await card(column(page, 'done'), 'charlie').focus()
    await page.keyboard.press('/')
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.board-search') !== null), true)

    for (const [key, shows] of [['e', (d) => d.getByLabel('Name')], ['Enter', (d) => d.locator('.details-name')], ['Delete', (d) => d.getByText('Delete this issue?')]]) {
      await card(column(page, 'done'), 'charlie').focus()
      await page.keyboard.press(key)
      await shows(dialog(page)).waitFor()
      if (key === 'e') await until(async () => (await dialog(page).getByLabel('Name').inputValue()) === 'charlie', 'the card read')
      // The details read their lists as they open: an Escape that comes
      // while the dialog takes the focus is pressed again.
      for (let i = 0; i < 3 && (await page.locator('.v-overlay--active').count()) > 0; i++) {
        await page.keyboard.press('Escape')
        await page.waitForTimeout(500)
      }
      await gone(page)
    }
    assert.deepEqual(await names(column(page, 'done')), ['charlie', 'delta'])
    await context.close()
  })

  it('Delete asks first: "cancel" keeps the card, "delete" deletes it', async () => {
    const { page, context, errors } = await openBoard()
    const stored = () => board.sql("select name from issues order by name").split('\n')
    for (const [answer, left] of [['cancel', ['Fix the tap', 'bravo', 'charlie', 'delta']], ['delete', ['Fix the tap', 'charlie', 'delta']]]) {
      await card(column(page, 'todo'), 'bravo').focus()
      await page.keyboard.press('Delete')
      await dialog(page).getByText('Delete this issue?').waitFor()
      await dialog(page).getByRole('button', { name: answer }).click()
      await gone(page)
      await until(() => stored().join() === left.join(), `the cards left after "${answer}"`)
      await until(async () => (await names(column(page, 'todo'))).join() === left.filter((n) => ['Fix the tap', 'bravo'].includes(n)).join(), `the page after "${answer}"`)
    }
    assert.deepEqual(errors, [])
    await context.close()
  })

  it('no shortcut fires while typing in the search field', async () => {
    const { page, context, requests } = await openBoard()
    await card(column(page, 'todo'), 'Fix the tap').focus()
    await page.keyboard.press('/')
    await page.keyboard.type('n e ? [ ] /x')
    assert.equal(await page.getByRole('textbox', { name: 'search' }).inputValue(), 'n e ? [ ] /x')
    await page.keyboard.press('Delete')
    assert.equal(await page.locator('.card-form').count(), 0)
    assert.equal(await page.locator('.v-overlay--active').count(), 0)
    assert.deepEqual(requests.filter((r) => r.method !== 'GET'), [])
    await context.close()
  })

  it('on a phone, ← and → show the neighbouring column and [ and ] and "move to" show where the card went, the card focused', async () => {
    await board.seed({
      statuses: ['todo', 'doing', 'done'],
      issues: [['a1', 0], ['a2', 0], ['b1', 1], ['b2', 1], ['b3', 1], ['c1', 2]].map(([name, status], position) => ({ name, status, position })),
    })
    const { page, context } = await board.open(undefined, { viewport: { width: 390, height: 844 }, touch: true })
    await until(async () => (await names(column(page, 'todo'))).length === 2, 'the board')
    const chosen = () => page.locator('.column-tabs .v-tab[aria-selected="true"] .text-uppercase').textContent()
    const shown = () => page.locator('.board-column:visible .v-toolbar .text-uppercase').allTextContents()
    // "COLUMN/CARD" of the focused card, when its column is the one shown.
    const focusIn = () => page.evaluate(() => {
      const el = document.activeElement
      const column = el?.closest('.board-column')
      return column && column.checkVisibility() ? `${column.querySelector('.text-uppercase').textContent}/${el.querySelector('.card-name')?.textContent ?? 'toolbar'}` : null
    })
    const at = (want, what) => until(async () => (await focusIn()) === want && JSON.stringify(await shown()) === JSON.stringify([want.split('/')[0]]) && (await chosen()) === want.split('/')[0], what)
    const doing = () => stored(board.sql("select id from statuses where name = 'doing'")).join()

    await card(column(page, 'todo'), 'a2').focus()
    for (const [key, want] of [['ArrowRight', 'doing/b2'], ['ArrowRight', 'done/c1'], ['ArrowLeft', 'doing/b1'], ['ArrowLeft', 'todo/a1'], ['ArrowLeft', 'todo/a1']]) {
      await page.keyboard.press(key)
      await at(want, `${key} to ${want}`)
    }

    await page.keyboard.press(']')
    await at('doing/a1', 'a1 shown and focused in doing')
    await until(async () => (await announced(page)) === 'a1 moved to doing, position 1', 'the announcement')
    await until(() => doing() === 'a1,b1,b2,b3', 'doing stored')
    await page.keyboard.press(']')
    await at('done/a1', 'a1 shown and focused in done')
    await until(async () => (await announced(page)) === 'a1 moved to done, position 1', 'the second announcement')
    await page.keyboard.press('[')
    await at('doing/a1', 'a1 back in doing')
    await until(() => doing() === 'a1,b1,b2,b3', 'doing stored again')

    await card(column(page, 'doing'), 'a1').getByRole('button', { name: 'issue menu' }).tap()
    await page.locator('.card-menu').getByText('move to', { exact: true }).tap()
    await page.locator('.v-overlay--active .move-to').getByText('todo', { exact: true }).tap()
    await at('todo/a1', 'a1 shown and focused in todo')
    await until(async () => (await announced(page)) === 'a1 moved to todo, position 2', 'the menu\'s announcement')
    await context.close()
  })
})

// Last: the first account closes the open board for good.
describe('keyboard shortcuts on a board with accounts', { timeout: 300_000 }, () => {
  let cookie = ''
  before(async () => {
    await board.seed(THREE)
    const first = await fetch(`${board.base}/api/accounts/first`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Ann Lee', email: 'ann@example.com', password: "Ann's password" }),
    })
    assert.equal(first.status, 200)
    cookie = /board_session=[^;]+/.exec(first.headers.get('set-cookie'))[0]
  })

  async function openSignedIn() {
    const [name, value] = cookie.split('=')
    const session = await board.open(undefined, { prepare: (page) => page.context().addCookies([{ name, value, url: board.base }]) })
    await until(async () => (await names(column(session.page, 'todo'))).length === 2, 'the board')
    return session
  }
  const focusedIn = (page, selector) => page.evaluate((s) => document.activeElement?.closest(s) !== null, selector)

  it('a assigns the focused card to the person signed in, whose avatar it then shows', async () => {
    const { page, context, errors } = await openSignedIn()
    const bravo = card(column(page, 'todo'), 'bravo')
    assert.equal(await bravo.getByRole('img', { name: 'Ann Lee' }).count(), 0)
    await bravo.focus()
    await page.keyboard.press('a')
    await bravo.getByRole('img', { name: 'Ann Lee' }).waitFor()
    assert.equal(await bravo.locator('.card-person').textContent(), 'AL')
    const stored = () => board.sql("select a.name from card_assignees c join accounts a on a.id = c.account_id join issues i on i.id = c.issue_id where i.name = 'bravo'")
    await until(() => stored() === 'Ann Lee', 'the assignee stored')
    // Once more: no second assignment, nothing else assigned.
    await page.keyboard.press('a')
    await page.waitForTimeout(300)
    assert.equal(board.sql('select count(*) from card_assignees'), '1')
    assert.equal(await card(column(page, 'todo'), 'Fix the tap').locator('.card-person').count(), 0)
    assert.deepEqual(errors, [])
    await context.close()
  })

  it('l and d open the focused card\'s details with the focus in its labels, and in its due date', async () => {
    const { page, context, errors } = await openSignedIn()
    for (const [key, field] of [['l', '.details-label-picker'], ['d', '.details-due-input']]) {
      await card(column(page, 'done'), 'delta').focus()
      await page.keyboard.press(key)
      await dialog(page).locator('.details-name', { hasText: /^delta$/ }).waitFor()
      await until(() => focusedIn(page, field), `the focus in ${field} after ${key}`)
      assert.equal(await dialog(page).locator(field).count(), 1)
      // Escape leaves the field's own menu first, then the details.
      for (let i = 0; i < 4 && (await page.locator('.v-overlay--active').count()) > 0; i++) {
        await page.keyboard.press('Escape')
        await page.waitForTimeout(300)
      }
      await gone(page)
    }
    assert.deepEqual(errors, [])
    await context.close()
  })
})
