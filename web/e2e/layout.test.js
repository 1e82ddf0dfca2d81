// The board at the widths people use: a laptop (1280×800), a wide screen
// (1600×1000), a phone (390×844, touch) and a tablet (820×1180, touch,
// columns of 260 px at least), with 3, 6 and 12 columns. The
// columns keep a readable width and one row (the board scrolls sideways);
// a phone shows one column at a time, at the window's width, under a tab
// per column. Every card name stays readable (at most two lines, the whole
// name in its title), and the lists take the height of the window. On
// the phone and the tablet nothing is wider than the window: neither the
// page (no sideways scroll) nor a dialog, its title or its content (a card's details
// with every section, the edit dialog, a project's labels) nor the
// projects and stat views. Screenshots go to build/board-WIDTH-COLUMNS.png
// and build/screenshots/details-phone.png and details-tablet.png.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { Board, buildDir, locate, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, cards } = locate
const LONG = 'Checkout page shows the wrong total after a coupon is removed twice'
// The narrowest a card name may get, in characters of its font.
const MIN_CHARS = 12
const MIN_COLUMN = 280

const SIZES = [
  { name: 'laptop', viewport: { width: 1280, height: 800 }, touch: false },
  { name: 'wide', viewport: { width: 1600, height: 1000 }, touch: false },
  { name: 'phone', viewport: { width: 390, height: 844 }, touch: true },
  // A tablet's columns are narrower.
  { name: 'tablet', viewport: { width: 820, height: 1180 }, touch: true, column: 260 },
]

function seedColumns(n) {
  const statuses = Array.from({ length: n }, (_, k) => `column ${k + 1}`)
  const issues = []
  statuses.forEach((_, k) => {
    issues.push({ name: LONG, status: k, position: 0 })
    issues.push({ name: `short ${k}`, status: k, position: 1 })
  })
  return board.seed({ statuses, issues })
}

// What the page measures of the board: each column's box, each card
// name's box with its line height and the width of MIN_CHARS characters
// of its font, and the scroll widths of the row of columns.
// Only the columns shown count (a phone shows one).
function measure(page) {
  return page.evaluate((minChars) => {
    const row = document.querySelector('.board-column').parentElement
    const shown = [...row.querySelectorAll(':scope > .board-column')].filter((el) => el.getClientRects().length)
    const columns = shown.map((el) => el.getBoundingClientRect().toJSON())
    const canvas = document.createElement('canvas').getContext('2d')
    const names = shown.flatMap((column) => [...column.querySelectorAll('.board-card .card-name')]).map((el) => {
      const style = getComputedStyle(el)
      canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`
      const box = el.getBoundingClientRect()
      return {
        text: el.textContent, title: el.closest('.board-card').getAttribute('title') ?? el.getAttribute('title'),
        width: box.width, height: box.height, lineHeight: parseFloat(style.lineHeight),
        chars: canvas.measureText('n'.repeat(minChars)).width,
      }
    })
    const list = shown[0].querySelector('.column-list, .v-list').getBoundingClientRect()
    const tabs = [...document.querySelectorAll('.column-tabs .v-tab')].length
    return { columns, names, tabs, scrollWidth: row.scrollWidth, clientWidth: row.clientWidth, list: list.toJSON(), innerHeight: window.innerHeight }
  }, MIN_CHARS)
}

describe('the board at any width', { timeout: 600_000 }, () => {
  for (const n of [3, 6, 12]) {
    for (const size of SIZES) {
      const what = size.viewport.width < 600 ? 'show one at a time under their tabs' : 'stay in one readable row'
      it(`${n} columns on a ${size.name} (${size.viewport.width}×${size.viewport.height}) ${what}`, async () => {
        await seedColumns(n)
        const { page, context, errors } = await board.open(undefined, { viewport: size.viewport, touch: size.touch })
        await until(async () => (await cards(column(page, `column ${n}`)).count()) === 2, 'the last column')
        const m = await measure(page)
        const phone = size.viewport.width < 600
        assert.equal(m.columns.length, phone ? 1 : n)
        assert.equal(m.tabs, phone ? n : 0)
        if (phone) assert.ok(m.columns[0].width >= size.viewport.width - 48, `the column is ${m.columns[0].width} px wide`)
        // One row: every column at the same height, each to the right of the one before.
        for (const [k, box] of m.columns.entries()) {
          assert.ok(Math.abs(box.top - m.columns[0].top) < 1, `column ${k + 1} at ${box.top}, the first at ${m.columns[0].top}`)
          assert.ok(box.width >= (size.column ?? MIN_COLUMN) - 1, `column ${k + 1} is ${box.width} px wide`)
          if (k) assert.ok(box.left >= m.columns[k - 1].right - 1, `column ${k + 1} starts at ${box.left}`)
        }
        // The row scrolls sideways when the columns are wider than the window.
        if (!phone && n * (size.column ?? MIN_COLUMN) > size.viewport.width) assert.ok(m.scrollWidth > m.clientWidth, `scroll width ${m.scrollWidth} of ${m.clientWidth}`)
        assert.equal(m.names.length, phone ? 2 : 2 * n)
        for (const name of m.names) {
          assert.ok(name.width >= name.chars, `"${name.text}" is ${name.width} px wide, ${MIN_CHARS} characters take ${name.chars}`)
          assert.ok(name.height <= 2 * name.lineHeight + 1, `"${name.text}" takes ${name.height} px of lines of ${name.lineHeight}`)
          assert.equal(name.title, name.text)
        }
        // The lists reach down to the bottom of the window.
        assert.ok(m.list.bottom > m.innerHeight - 80 && m.list.bottom <= m.innerHeight + 1, `list from ${m.list.top} to ${m.list.bottom} of ${m.innerHeight}`)
        mkdirSync(buildDir, { recursive: true })
        await page.screenshot({ path: join(buildDir, `board-${size.viewport.width}-${n}.png`) })
        assert.deepEqual(errors, [])
        await context.close()
      })
    }
  }

  // Every control of the app bar can be reached: at a phone's width the bar
  // scrolls sideways instead of pushing controls out of the window.
  for (const size of SIZES) {
    it(`every app bar control is reachable on a ${size.name}`, async () => {
      await seedColumns(3)
      const { page, context, errors } = await board.open(undefined, { viewport: size.viewport, touch: size.touch })
      const controls = page.locator('header .v-btn')
      await until(async () => (await controls.count()) >= 6, 'the app bar')
      for (const label of ['stat', 'issues', 'projects', 'tests', 'export', 'import']) {
        const button = controls.filter({ hasText: new RegExp(`^\\s*${label}\\s*$`, 'i') }).first()
        // As a person reaches it: by turning the wheel sideways over the bar.
        const inside = (b) => b && b.x >= 0 && b.x + b.width <= size.viewport.width + 1
        for (let k = 0; k < 12 && !inside(await button.boundingBox()); k++) {
          await page.mouse.move(size.viewport.width / 2, 24)
          await page.mouse.wheel(100, 0)
        }
        const box = await button.boundingBox()
        assert.ok(box && box.x >= 0 && box.x + box.width <= size.viewport.width + 1, `"${label}" at ${JSON.stringify(box)}`)
        assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.v-btn')?.textContent.trim().toLowerCase(), [box.x + box.width / 2, box.y + box.height / 2]), label)
      }
      // The title stays on the page, shortened where the bar is narrow.
      assert.match(await page.locator('header h1').textContent(), /Application - component: issues/)
      assert.deepEqual(errors, [])
      await context.close()
    })
  }

  it('a column of 2,000 cards in a tall window renders a part that more than fills its list, and more on scrolling', async () => {
    board.seedMany({ statuses: ['long', 'short'], count: 2001, filled: 1 })
    const { page, context } = await board.open(undefined, { viewport: { width: 1600, height: 1000 } })
    const long = column(page, 'long')
    const list = long.locator('.v-list').first()
    await until(async () => (await cards(long).count()) >= 20, 'the first cards')
    const rendered = async () => cards(long).count()
    // Rendered in pages of 20, until twice the list's height is covered.
    await until(async () => {
      const [n, fill] = [await rendered(), await list.evaluate((el) => el.scrollHeight >= 2 * el.clientHeight)]
      return n % 20 === 0 && fill
    }, 'a list more than full')
    const first = await rendered()
    assert.ok(first >= 20 && first <= 100, `${first} cards rendered`)
    assert.ok((await list.boundingBox()).height > 600)
    await list.evaluate((el) => { el.scrollTop = el.scrollHeight })
    await until(async () => (await rendered()) > first, 'more cards on scrolling')
    assert.equal((await rendered()) % 20, 0)
    await context.close()
  })

  // What is wider than the window: the page (scrolling sideways), an open
  // dialog or menu, or a dialog's content (scrolling sideways inside it).
  const tooWide = (page) => page.evaluate(() => {
    const out = []
    const page = document.scrollingElement
    if (page.scrollWidth > innerWidth + 1) out.push(`the page is ${page.scrollWidth} px wide`)
    for (const el of document.querySelectorAll('.v-overlay--active > .v-overlay__content')) {
      const box = el.getBoundingClientRect()
      const name = el.firstElementChild?.className.split(' ').slice(0, 2).join('.')
      if (box.left < -0.5 || box.right > innerWidth + 0.5) out.push(`${name} from ${box.left} to ${box.right}`)
      for (const inner of el.querySelectorAll('.v-card-title, .v-card-text')) {
        if (inner.scrollWidth > inner.clientWidth + 1) out.push(`${name}'s ${inner.className.split(' ')[0]} is ${inner.scrollWidth} px wide in ${inner.clientWidth}`)
      }
    }
    return out
  })
  const dialog = (page) => page.locator('.v-overlay--active .v-overlay__content > .v-card')
  const appBar = (page, name) => page.locator('.v-app-bar .v-btn').filter({ hasText: new RegExp(`^${name}$`) }).click()
  const SCREENS = [
    { name: 'the board', show: async () => {} },
    {
      name: 'a card\'s details',
      show: async (page, seeded) => {
        await page.evaluate((hash) => { location.hash = hash }, `#/issue/${seeded.project.key}-${seeded.issues[0].id}`)
        await dialog(page).locator('.attachment').nth(1).waitFor()
        await dialog(page).getByRole('button', { name: 'rename drive' }).click()
      },
      shot: 'details',
    },
    {
      name: 'the edit dialog',
      show: async (page) => {
        await cards(column(page, 'todo')).first().getByRole('button', { name: 'issue menu' }).click()
        await page.locator('.card-menu').getByText('edit', { exact: true }).click()
        await dialog(page).getByLabel('Name').waitFor()
      },
    },
    {
      name: 'a project\'s labels',
      show: async (page) => {
        await appBar(page, 'projects')
        await page.getByRole('button', { name: 'labels of Website' }).click()
        await page.locator('.project-labels .label-row').nth(1).waitFor()
      },
    },
    { name: 'the projects view', show: (page) => appBar(page, 'projects').then(() => page.getByText('Website - the site').waitFor()) },
    { name: 'the stat view', show: (page) => appBar(page, 'stat').then(() => page.locator('.stat-section').nth(2).waitFor()) },
  ]
  for (const size of SIZES.filter((s) => s.touch)) {
    it(`nothing is wider than the window on a ${size.name}: the board, the dialogs and the views`, async () => {
      const seeded = await board.seed({ statuses: ['todo', 'doing', 'done'], issues: [{ name: LONG, status: 0 }, { name: 'short', status: 0, position: 1 }] })
      await board.fillDetails(seeded)
      for (const screen of SCREENS) {
        const { page, context, errors } = await board.open(undefined, { viewport: size.viewport, touch: size.touch })
        await until(async () => (await cards(column(page, 'todo')).count()) === 2, 'the board')
        await screen.show(page, seeded)
        await page.waitForTimeout(400)
        assert.deepEqual(await tooWide(page), [], screen.name)
        if (screen.shot) {
          mkdirSync(join(buildDir, 'screenshots'), { recursive: true })
          await page.screenshot({ path: join(buildDir, 'screenshots', `${screen.shot}-${size.name}.png`) })
        }
        assert.deepEqual(errors, [], screen.name)
        await context.close()
      }
    })
  }
})
