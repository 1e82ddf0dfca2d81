// The theme and the installable page in the browser: the board follows the
// system's light or dark preference, the app bar's "dark theme" overrides
// it and the choice survives a reload; signed in, the switch is in the
// account menu. The focus ring shows in both themes, and the stat view's
// charts take the theme's colours. Screenshots of the
// board in each theme at a laptop's, a phone's and a tablet's size go to
// build/screenshots/board-THEME-LAYOUT.png. The manifest is served with its type, linked from
// the page and read by Chromium without an error, its icons are PNGs of
// the sizes it names, and no service worker is registered.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { Board, buildDir, locate, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const SIZES = [
  { name: 'laptop', viewport: { width: 1280, height: 800 }, touch: false },
  { name: 'phone', viewport: { width: 390, height: 844 }, touch: true },
  { name: 'tablet', viewport: { width: 820, height: 1180 }, touch: true },
]
const BOARD = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'Fix the tap', status: 0, position: 0 },
    { name: 'Paint the fence', status: 0, position: 1, description: 'two coats, white' },
    { name: 'Order tiles', status: 1, position: 0 },
    { name: 'Call the plumber', status: 2, position: 0 },
  ],
}

// What the page shows: the theme class of the app bar and of a card, and
// the page's ground colour.
const shown = (page) => page.evaluate(() => ({
  bar: [...document.querySelector('.v-app-bar').classList].find((c) => c.startsWith('v-theme--')),
  card: [...document.querySelector('[data-issue-id]').classList].find((c) => c.startsWith('v-theme--')),
  ground: getComputedStyle(document.body).backgroundColor,
}))
const LIGHT = { bar: 'v-theme--light', card: 'v-theme--light', ground: 'rgb(255, 255, 255)' }
const DARK = { bar: 'v-theme--dark', card: 'v-theme--dark', ground: 'rgb(18, 18, 18)' }
const toggle = (page) => page.getByRole('button', { name: 'dark theme' })

async function openBoard({ scheme = 'light', ...options } = {}) {
  const session = await board.open(undefined, { ...options, prepare: (page) => page.emulateMedia({ colorScheme: scheme }) })
  await until(async () => (await names(column(session.page, 'todo'))).length === 2, 'the board')
  return session
}

describe('the theme', { timeout: 600_000 }, () => {
  before(() => board.seed(BOARD))

  it('follows the system\'s preference', async () => {
    for (const [scheme, want] of [['light', LIGHT], ['dark', DARK]]) {
      const { page, context } = await openBoard({ scheme })
      assert.deepEqual(await shown(page), want, scheme)
      assert.equal(await toggle(page).getAttribute('aria-pressed'), String(scheme === 'dark'))
      // The system changes its mind: the page follows.
      await page.emulateMedia({ colorScheme: scheme === 'dark' ? 'light' : 'dark' })
      await until(async () => (await shown(page)).bar === (scheme === 'dark' ? LIGHT : DARK).bar, 'the other theme')
      await context.close()
    }
  })

  it('the app bar\'s "dark theme" overrides the system, and the choice survives a reload', async () => {
    const { page, context, errors } = await openBoard({ scheme: 'light' })
    await toggle(page).click()
    await until(async () => (await toggle(page).getAttribute('aria-pressed')) === 'true', 'the toggle pressed')
    assert.deepEqual(await shown(page), DARK)
    await page.reload()
    await until(async () => (await names(column(page, 'todo'))).length === 2, 'the board again')
    assert.deepEqual(await shown(page), DARK)
    // A dark system now: the choice still holds; toggled back, the page
    // follows the system again.
    await page.emulateMedia({ colorScheme: 'dark' })
    await toggle(page).click()
    await until(async () => (await shown(page)).bar === 'v-theme--light', 'the light theme')
    await toggle(page).click()
    await page.emulateMedia({ colorScheme: 'light' })
    await until(async () => (await shown(page)).bar === 'v-theme--light', 'the system\'s light theme')
    assert.deepEqual(errors, [])
    await context.close()
  })

  it('shows a focus ring on cards, buttons and fields in both themes', async () => {
    for (const scheme of ['light', 'dark']) {
      const { page, context } = await openBoard({ scheme })
      const ring = () => page.evaluate(() => {
        const style = getComputedStyle(document.activeElement.closest('.v-field') ?? document.activeElement)
        return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`
      })
      const want = scheme === 'dark' ? 'solid 2px rgb(144, 202, 249)' : 'solid 2px rgb(24, 103, 192)'
      await card(column(page, 'todo'), 'Fix the tap').focus()
      await page.keyboard.press('ArrowDown')
      assert.equal(await ring(), want, `${scheme}: a card`)
      await page.keyboard.press('Tab')
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'issue menu')
      assert.equal(await ring(), want, `${scheme}: a button`)
      await page.keyboard.press('/')
      assert.equal(await ring(), want, `${scheme}: the search field`)
      await context.close()
    }
  })

  it('draws the stat view\'s charts in the theme\'s colours', async () => {
    for (const [scheme, bars] of [['light', [24, 103, 192]], ['dark', [100, 181, 246]]]) {
      const { page, context, errors } = await openBoard({ scheme })
      await page.locator('.v-app-bar .v-btn').filter({ hasText: /^stat$/ }).click()
      await page.locator('.stat-section canvas').first().waitFor()
      // Some pixel of the first chart is the bars' colour.
      const drawn = () => page.locator('.stat-section canvas').first().evaluate((canvas, [r, g, b]) => {
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
        for (let i = 0; i < data.length; i += 4) if (data[i] === r && data[i + 1] === g && data[i + 2] === b && data[i + 3] === 255) return true
        return false
      }, bars)
      await until(drawn, `the ${scheme} bars`)
      assert.deepEqual(errors, [], scheme)
      await context.close()
    }
  })

  it('saves screenshots of the board in each theme at a laptop\'s, a phone\'s and a tablet\'s size', async () => {
    const folder = join(buildDir, 'screenshots')
    mkdirSync(folder, { recursive: true })
    for (const scheme of ['light', 'dark']) {
      for (const size of SIZES) {
        const { page, context } = await openBoard({ scheme, viewport: size.viewport, touch: size.touch })
        await card(column(page, 'todo'), 'Fix the tap').focus()
        await page.screenshot({ path: join(folder, `board-${scheme}-${size.name}.png`) })
        await context.close()
      }
    }
  })
})

describe('the installable page', { timeout: 300_000 }, () => {
  it('serves its manifest, which Chromium reads without an error, and its icons', async () => {
    await board.seed(BOARD)
    const { page, context } = await openBoard()
    const href = await page.locator('link[rel="manifest"]').getAttribute('href')
    const response = await fetch(new URL(href, board.base))
    assert.equal(response.status, 200)
    assert.equal(response.headers.get('content-type'), 'application/manifest+json')
    const manifest = await response.json()
    assert.equal(manifest.display, 'standalone')
    assert.equal(manifest.start_url, '/')
    assert.ok(manifest.name && manifest.short_name && manifest.theme_color && manifest.background_color)
    const cdp = await context.newCDPSession(page)
    const read = await cdp.send('Page.getAppManifest')
    assert.deepEqual(read.errors, [])
    // Each icon is a PNG of the size the manifest names; one is maskable.
    for (const icon of manifest.icons) {
      const image = await fetch(new URL(icon.src, board.base))
      assert.equal(image.headers.get('content-type'), 'image/png', icon.src)
      const bytes = Buffer.from(await image.arrayBuffer())
      assert.equal(bytes.subarray(1, 4).toString(), 'PNG')
      assert.equal(`${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`, icon.sizes, icon.src)
    }
    assert.deepEqual(manifest.icons.map((i) => `${i.sizes} ${i.purpose}`).sort(), ['192x192 any', '512x512 any', '512x512 maskable'])
    // No offline mode: nothing is registered to serve the page offline.
    assert.equal(await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0)
    await context.close()
  })
})

// Last: the first account closes the open board for good.
describe('signed in', { timeout: 300_000 }, () => {
  it('the switch is in the account menu, and no longer in the app bar', async () => {
    await board.seed(BOARD)
    const { page, context } = await openBoard()
    await page.getByRole('button', { name: 'create the first account' }).click()
    const form = page.getByRole('dialog', { name: 'create the first account' })
    await form.getByLabel('name').fill('Ann')
    await form.getByLabel('email').fill('ann@example.com')
    await form.getByLabel('password').fill("ann's password")
    await form.getByRole('button', { name: 'create' }).click()
    await page.getByRole('button', { name: 'Ann' }).waitFor({ timeout: 10_000 })
    await until(async () => (await names(column(page, 'todo'))).length === 2, 'the board signed in')
    assert.equal(await toggle(page).count(), 0)
    await page.getByRole('button', { name: 'Ann' }).click()
    await page.locator('.theme-toggle').getByText('dark theme', { exact: true }).click()
    await until(async () => (await shown(page)).bar === 'v-theme--dark', 'the dark theme')
    await page.reload()
    await until(async () => (await names(column(page, 'todo'))).length === 2, 'the board again')
    assert.deepEqual(await shown(page), DARK)
    await page.getByRole('button', { name: 'Ann' }).click()
    await page.locator('.theme-toggle').getByText('light theme', { exact: true }).waitFor()
    await context.close()
  })
})
