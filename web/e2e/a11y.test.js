// axe-core over what a person meets in the light theme at a laptop's size
// (a11y-screens.js: the board, each of its dialogs and forms, the projects
// and stat views). axe is added to the page under its own Content Security
// Policy, which stays as the server sends it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { axeFindings, Board } from './harness.js'
import { checkScreens, SIZES, THREE } from './a11y-screens.js'
import { checkViews } from './a11y-views.js'

const board = new Board()
// The views' board of its own: the screens leave theirs with accounts.
const views = new Board()

before(async () => { await Promise.all([board.start(), views.start()]) }, { timeout: 180_000 })
after(() => Promise.all([board.stop(), views.stop()]))

describe('accessibility (axe-core)', { timeout: 600_000 }, () => {
  it('adds axe under the page\'s policy, which refuses inline scripts', async () => {
    await board.seed(THREE)
    const { page, context } = await board.open()
    const response = await page.request.get(board.base + '/')
    const policy = response.headers()['content-security-policy']
    const scripts = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src'))
    assert.equal(scripts, "script-src 'self' 'unsafe-eval'")
    assert.ok(Array.isArray(await axeFindings(page)))
    assert.equal(await page.evaluate(() => typeof window.axe.run), 'function')
    await context.close()
  })

  checkScreens(board, { size: SIZES.laptop, scheme: 'light' })
  checkViews(views, { size: SIZES.laptop, scheme: 'light' })
})
