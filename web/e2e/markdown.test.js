// Descriptions are shown as Markdown in a card's details, and nothing a
// description holds runs in the page: each hostile text of the table is
// opened in the details, then nothing it tried has happened (no global set,
// no alert, no request elsewhere) and the page's security policy reported
// no violation, since nothing even tried to load from outside it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const HOSTILE = [
  ['a script tag', '<script>window.pwned = "script"</script>'],
  ['an event handler', '<img src="x" onerror="window.pwned = \'onerror\'">'],
  ['an svg payload', '<svg onload="window.pwned = \'svg\'"><script>window.pwned = "svg script"</script></svg>'],
  ['a javascript: link', '[press](javascript:window.pwned=\'link\')'],
  ['an autolinked javascript: address', '<javascript:window.pwned=1>'],
  ['a data: page link', '[open](data:text/html;base64,PHNjcmlwdD5wYXJlbnQucHduZWQ9MTwvc2NyaXB0Pg==)'],
  ['an iframe', '<iframe src="javascript:parent.pwned=\'iframe\'"></iframe>'],
  ['a foreign image', '![tracker](https://example.com/pixel.png)'],
  ['a link with a handler in its title', '[x](https://example.com "t\\" onmouseover=\\"window.pwned=1")'],
]

const dialog = (page) => page.locator('.v-overlay--active .board-dialog')

describe('Markdown in the details', { timeout: 300_000 }, () => {
  it('runs nothing of a hostile description and loads nothing from elsewhere', async () => {
    const seeded = await board.seed({
      statuses: ['todo'],
      issues: HOSTILE.map(([name, description], position) => ({ name, description, status: 0, position })),
    })
    const { page, errors } = await board.open(undefined, {
      prepare: async (p) => {
        await p.addInitScript(() => {
          window.violations = []
          document.addEventListener('securitypolicyviolation', (e) => window.violations.push(`${e.violatedDirective} ${e.blockedURI}`))
        })
      },
    })
    const alerts = []
    page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss() })
    const outside = []
    page.on('request', (r) => { if (!r.url().startsWith(board.base) && !r.url().startsWith('data:')) outside.push(r.url()) })
    for (const [what, text] of HOSTILE) {
      const issue = seeded.issues.find((i) => i.name === what)
      await page.evaluate((hash) => { location.hash = hash }, `#/issue/${seeded.project.key}-${issue.id}`)
      const details = dialog(page).locator('.details-description')
      await until(async () => (await dialog(page).locator('.details-name').textContent()) === what, `the details of ${what}`)
      for (const link of await details.locator('a').all()) {
        assert.equal(await link.getAttribute('rel'), 'noopener noreferrer', what)
        assert.match(await link.getAttribute('href'), /^https:/, `${what}: ${text}`)
        await link.hover()
      }
      assert.equal(await details.locator('script, iframe, svg, img, [onerror], [onload], [onmouseover]').count(), 0, what)
      await page.keyboard.press('Escape')
      await until(async () => (await page.locator('.v-overlay--active').count()) === 0, 'the dialog to close')
    }
    assert.equal(await page.evaluate(() => window.pwned), undefined)
    assert.deepEqual(alerts, [])
    assert.deepEqual(await page.evaluate(() => window.violations), [])
    assert.deepEqual(outside, [])
    assert.deepEqual(errors, [])
  })

  it('shows the Markdown of a description, and the stored text stays as typed', async () => {
    const text = '# Plan\n\n**Fix** the `tap`\nthen [report](https://example.com/r)\n\n- one\n- two'
    const seeded = await board.seed({ statuses: ['todo'], issues: [{ name: 'plan', description: text, status: 0 }] })
    const { page } = await board.open(undefined, { path: `/#/issue/${seeded.project.key}-${seeded.issues[0].id}` })
    const details = dialog(page).locator('.details-description')
    await details.locator('h1').waitFor()
    assert.equal(await details.locator('h1').textContent(), 'Plan')
    assert.equal(await details.locator('strong').textContent(), 'Fix')
    assert.equal(await details.locator('code').textContent(), 'tap')
    assert.equal(await details.locator('li').count(), 2)
    assert.equal(await details.locator('a').getAttribute('target'), '_blank')
    assert.equal(board.sql(`select description from issues where id = ${seeded.issues[0].id}`), text)
  })
})
