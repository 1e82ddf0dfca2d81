// Descriptions and comments are shown as Markdown in a card's details, and
// nothing they hold runs in the page: each hostile text of the table is
// shown in the details (as a description, and as a comment typed there),
// then nothing it tried has happened (no global set, no alert, no request
// elsewhere), the page's security policy reported no violation, since
// nothing even tried to load from outside it, and a comment is stored
// exactly as typed.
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

// Opens a page that records what hostile text might try: alerts, requests
// elsewhere, violations of the security policy, errors. check() asserts
// that none happened and nothing set window.pwned.
async function watchedPage(options) {
  const { page, errors } = await board.open(undefined, {
    ...options,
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
  async function check() {
    assert.equal(await page.evaluate(() => window.pwned), undefined)
    assert.deepEqual(alerts, [])
    assert.deepEqual(await page.evaluate(() => window.violations), [])
    assert.deepEqual(outside, [])
    assert.deepEqual(errors, [])
  }
  return { page, check }
}

// Asserts that the Markdown shown in `shown` for the hostile `text` holds
// no active content, and that its links are safe ones; hovers each link.
async function harmless(what, text, shown) {
  for (const link of await shown.locator('a').all()) {
    assert.equal(await link.getAttribute('rel'), 'noopener noreferrer', what)
    assert.match(await link.getAttribute('href'), /^https:/, `${what}: ${text}`)
    await link.hover()
  }
  assert.equal(await shown.locator('script, iframe, svg, img, [onerror], [onload], [onmouseover]').count(), 0, what)
}

describe('Markdown in the details', { timeout: 300_000 }, () => {
  it('runs nothing of a hostile description and loads nothing from elsewhere', async () => {
    const seeded = await board.seed({
      statuses: ['todo'],
      issues: HOSTILE.map(([name, description], position) => ({ name, description, status: 0, position })),
    })
    const { page, check } = await watchedPage()
    for (const [what, text] of HOSTILE) {
      const issue = seeded.issues.find((i) => i.name === what)
      await page.evaluate((hash) => { location.hash = hash }, `#/issue/${seeded.project.key}-${issue.id}`)
      await until(async () => (await dialog(page).locator('.details-name').textContent()) === what, `the details of ${what}`)
      await harmless(what, text, dialog(page).locator('.details-description'))
      await page.keyboard.press('Escape')
      await until(async () => (await page.locator('.v-overlay--active').count()) === 0, 'the dialog to close')
    }
    await check()
  })

  it('runs nothing of a hostile comment, loads nothing from elsewhere and stores it as typed', async () => {
    const seeded = await board.seed({ statuses: ['todo'], issues: [{ name: 'talked about', status: 0 }] })
    const id = seeded.issues[0].id
    const { page, check } = await watchedPage({ path: `/#/issue/${seeded.project.key}-${id}` })
    const details = dialog(page)
    await details.locator('.details-name').waitFor()
    for (const [k, [what, text]] of HOSTILE.entries()) {
      await details.getByLabel('write a comment').fill(text)
      await details.getByRole('button', { name: 'comment', exact: true }).click()
      await until(async () => (await details.locator('.comment-body').count()) === k + 1, `the comment of ${what}`)
      await harmless(what, text, details.locator('.comment-body').last())
      assert.equal(board.sql(`select body from comments where issue_id = ${id} order by id desc limit 1`), text, what)
    }
    await check()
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
