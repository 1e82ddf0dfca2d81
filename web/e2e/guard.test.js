// The page against a server that requires a token: the prompt, a content
// security policy that the app runs under without a violation, and a
// card's attachments (their thumbnails and downloads) read with the token.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, PNG, streamMissing, until } from './harness.js'

const TOKEN = 'a shared secret'
const board = new Board({ env: { BOARD_TOKEN: TOKEN } })

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

describe('a board with a token', () => {
  it('serves the page under a strict policy that forbids framing', async () => {
    const response = await fetch(`${board.base}/`)
    const policy = response.headers.get('content-security-policy')
    assert.match(policy, /frame-ancestors 'none'/)
    assert.match(policy, /default-src 'self'/)
    assert.equal((await fetch(`${board.base}/api/projects`)).status, 401)
  })

  it('asks for the token on the first 401, stores it and loads the board, with no policy violation', async () => {
    await board.seed({ statuses: ['Todo', 'Done'], issues: [{ name: 'Write tests', status: 0 }] })
    const session = await board.browser.newContext({ viewport: { width: 1400, height: 900 } })
    const page = await session.newPage()
    const violations = []
    await page.exposeFunction('reportViolation', (v) => violations.push(v))
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) =>
        window.reportViolation(`${e.violatedDirective} ${e.blockedURI}`))
    })
    const errors = []
    page.on('pageerror', (e) => errors.push(String(e)))
    page.on('console', (m) => {
      if (m.type() === 'error' && !/401/.test(m.text()) && !streamMissing(m)) errors.push(m.text())
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text())
    })
    const statuses = []
    page.on('response', (r) => { if (new URL(r.url()).pathname.startsWith('/api/')) statuses.push(r.status()) })
    await page.goto(board.base + '/')

    const field = page.getByLabel('token')
    await field.waitFor({ timeout: 10_000 })
    assert.ok(statuses.includes(401))
    await field.fill(TOKEN)
    await page.getByRole('button', { name: 'save' }).click()
    await page.locator('.text-body-1', { hasText: /^Write tests$/ }).waitFor({ timeout: 10_000 })
    assert.equal(await page.evaluate(() => window.localStorage.getItem('access_token')), TOKEN)
    await field.waitFor({ state: 'hidden', timeout: 10_000 })

    // The widget whose template is compiled in the browser.
    await until(async () => (await page.locator('.hello').textContent()).includes('COUNT: 0'), 'the counter')

    // A new page finds the stored token and asks nothing.
    const again = await session.newPage()
    await again.goto(board.base + '/')
    await again.locator('.text-body-1', { hasText: /^Write tests$/ }).waitFor({ timeout: 10_000 })
    assert.equal(await again.getByLabel('token').count(), 0)

    assert.deepEqual(violations, [])
    assert.deepEqual(errors, [])
  })

  it('says what the token is, and "wrong token" after a refusal, until the right one is saved', async () => {
    await board.seed({ statuses: ['Todo'], issues: [{ name: 'Write tests', status: 0 }] })
    const session = await board.browser.newContext({ viewport: { width: 1400, height: 900 } })
    const page = await session.newPage()
    await page.goto(board.base + '/')
    const prompt = page.locator('.v-overlay--active .token-dialog')
    await prompt.waitFor({ timeout: 10_000 })
    assert.equal((await prompt.locator('.v-card-title').textContent()).trim(), 'Access token')
    assert.match(await prompt.innerText(), /shared token/)
    assert.equal(await prompt.getByText('wrong token').count(), 0)

    await prompt.getByLabel('token').fill('not the secret')
    await prompt.getByRole('button', { name: 'save' }).click()
    await prompt.getByText('wrong token').waitFor({ timeout: 10_000 })
    assert.equal(await prompt.getByLabel('token').inputValue(), '')

    await prompt.getByLabel('token').fill(TOKEN)
    await prompt.getByRole('button', { name: 'save' }).click()
    await page.locator('.text-body-1', { hasText: /^Write tests$/ }).waitFor({ timeout: 10_000 })
    await prompt.waitFor({ state: 'detached', timeout: 10_000 })
    assert.equal(await page.evaluate(() => window.localStorage.getItem('access_token')), TOKEN)
    await session.close()
  })

  it('a stored token that is refused: "wrong token" at once', async () => {
    const session = await board.browser.newContext({ viewport: { width: 1400, height: 900 } })
    await session.addInitScript(() => window.localStorage.setItem('access_token', 'an old secret'))
    const page = await session.newPage()
    await page.goto(board.base + '/')
    const prompt = page.locator('.v-overlay--active .token-dialog')
    await prompt.getByText('wrong token').waitFor({ timeout: 10_000 })
    await session.close()
  })

  it('shows an image\'s thumbnail and downloads a file with the stored token, under the same policy', async () => {
    const seeded = await board.seed({ statuses: ['Todo'], issues: [{ name: 'Send the plan', status: 0 }] })
    const id = seeded.issues[0].id
    const text = 'the plan, version 2'
    await board.attach(id, 'tap.png', 'image/png', PNG)
    await board.attach(id, 'plan.txt', 'text/plain', text)
    const session = await board.browser.newContext({ viewport: { width: 1400, height: 900 }, acceptDownloads: true })
    await session.addInitScript((token) => window.localStorage.setItem('access_token', token), TOKEN)
    const page = await session.newPage()
    const violations = []
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()) })
    const refused = []
    page.on('response', (r) => { if (r.status() === 401) refused.push(r.url()) })
    await page.goto(`${board.base}/#/issue/${seeded.project.key}-${id}`)
    const details = page.locator('.v-overlay--active .issue-details')
    await details.locator('.attachment').nth(1).waitFor({ timeout: 10_000 })
    const thumb = details.locator('img.attachment-thumb')
    await until(() => thumb.evaluate((img) => img.complete && img.naturalWidth === 2), 'the thumbnail drawn')
    assert.match(await thumb.getAttribute('src'), /^data:image\/png;base64,/)

    const [download] = await Promise.all([page.waitForEvent('download'), details.locator('.attachment-name', { hasText: 'plan.txt' }).click()])
    assert.equal(download.suggestedFilename(), 'plan.txt')
    const chunks = []
    for await (const chunk of await download.createReadStream()) chunks.push(chunk)
    assert.equal(Buffer.concat(chunks).toString(), text)
    assert.deepEqual(refused, [])
    assert.deepEqual(violations, [])
    assert.equal(await locate.names(locate.column(page, 'Todo')).then((n) => n.length), 1)
    await session.close()
  })
})
