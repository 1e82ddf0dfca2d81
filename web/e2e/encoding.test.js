// Compressed answers and caching as a browser meets them: the page's files
// and the issue list arrive compressed and decode to the identity bytes, a
// new visit revalidates the page by its entity tag and takes the hashed assets
// from the cache.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { request } from 'node:http'
import { brotliDecompressSync, gunzipSync } from 'node:zlib'
import { Board, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

// raw sends a GET with exactly the given headers and returns the status,
// headers and undecoded body (node's fetch would ask for and decode gzip).
function raw(path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request(`${board.base}${path}`, { headers }, (res) => {
      const parts = []
      res.on('data', (d) => parts.push(d))
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }))
      res.on('error', reject)
    })
    req.on('error', reject)
    req.end()
  })
}

function decode(reply) {
  const coding = reply.headers['content-encoding']
  if (coding === 'gzip') return gunzipSync(reply.body)
  if (coding === 'br') return brotliDecompressSync(reply.body)
  assert.equal(coding, undefined)
  return reply.body
}

// The coding the server should pick for a browser's Accept-Encoding.
const preferred = (accept) => (/\bbr\b/.test(accept) ? 'br' : 'gzip')

describe('compressed answers and caching', () => {
  it('serves the page files and the issue list compressed, decoding to the identity bytes', async () => {
    board.seedMany({ statuses: ['s1', 's2', 's3', 's4', 's5'], count: 5000 })
    const context = await board.browser.newContext({ viewport: { width: 1400, height: 900 } })
    const page = await context.newPage()
    const seen = []
    page.on('response', (r) => {
      const path = new URL(r.url()).pathname
      if (path === '/' || path.startsWith('/assets/') || path === '/api/issues/') seen.push(r)
    })
    await page.goto(board.base + '/')
    await page.locator('.v-list-item.mb-1').first().waitFor()
    const paths = seen.map((r) => new URL(r.url()).pathname)
    assert.ok(paths.includes('/'), paths.join(' '))
    assert.ok(paths.some((p) => p.endsWith('.js')), paths.join(' '))
    assert.ok(paths.includes('/api/issues/'), paths.join(' '))
    for (const response of seen) {
      const path = new URL(response.url()).pathname
      if (path.endsWith('.woff2') || path.endsWith('.woff')) continue
      const accept = (await response.request().allHeaders())['accept-encoding'] ?? ''
      const headers = await response.allHeaders()
      const want = path.startsWith('/api/') ? 'gzip' : preferred(accept)
      assert.equal(headers['content-encoding'], want, `${path} for ${accept}`)
      assert.match(headers.vary ?? '', /Accept-Encoding/, path)
      const target = path + new URL(response.url()).search
      const identity = await raw(target)
      assert.equal(identity.headers['content-encoding'], undefined, path)
      assert.ok((await response.body()).equals(identity.body), `${path} decodes to the identity bytes`)
      for (const ask of ['gzip', 'br', 'gzip, deflate, br']) {
        const coded = await raw(target, { 'Accept-Encoding': ask })
        assert.ok(decode(coded).equals(identity.body), `${path} with ${ask}`)
        assert.equal(Number(coded.headers['content-length']), coded.body.length, `${path} with ${ask}`)
      }
    }
    const list = await raw('/api/issues/')
    const gz = await raw('/api/issues/', { 'Accept-Encoding': 'gzip' })
    assert.ok(gz.body.length * 100 <= list.body.length * 15, `${gz.body.length} of ${list.body.length}`)
  })

  it('answers 304 to a matching tag and keeps the hashed assets on the next visit', async () => {
    const { page } = await board.open()
    await page.locator('.v-toolbar').first().waitFor()
    // The cache keeps what has been read in full. The page keeps its change
    // stream (GET /api/events) open for as long as it lives, so the network
    // never goes idle: wait for the load, then for every script and style
    // sheet of the page to have been read to its end (a resource timing
    // entry is written when its answer is complete).
    await page.waitForLoadState('load')
    await page.waitForFunction(() => {
      const read = new Set(performance.getEntriesByType('resource').filter((e) => e.responseEnd > 0).map((e) => new URL(e.name).pathname))
      return [...document.querySelectorAll('script[src], link[rel=stylesheet], link[rel=modulepreload]')]
        .every((e) => read.has(new URL(e.src ?? e.href, location.href).pathname))
    }, null, { timeout: 10_000 })
    for (const accept of [undefined, 'gzip', 'br']) {
      const headers = accept ? { 'Accept-Encoding': accept } : {}
      const first = await raw('/', headers)
      assert.equal(first.headers['cache-control'], 'no-cache')
      const etag = first.headers.etag
      assert.match(etag, /^"[0-9a-f]{32}(-gz|-br)?"$/)
      const again = await raw('/', { ...headers, 'If-None-Match': etag })
      assert.equal(again.status, 304, `for ${accept}`)
      assert.equal(again.body.length, 0)
      assert.equal(again.headers.etag, etag)
      assert.equal((await raw('/', { ...headers, 'If-None-Match': `W/${etag}` })).status, 304)
      assert.equal((await raw('/', { ...headers, 'If-None-Match': '"other"' })).status, 200)
    }
    const scripts = await page.evaluate(() => [...document.querySelectorAll('script[src], link[rel=stylesheet]')]
      .map((e) => new URL(e.src ?? e.href, location.href).pathname))
    assert.ok(scripts.length > 0)
    for (const path of scripts) {
      assert.equal((await raw(path)).headers['cache-control'], 'public, max-age=31536000, immutable', path)
    }
    // The browser writes what it has read into its cache in the background,
    // later on a busy machine: wait until the cache alone answers for every
    // asset (only-if-cached never reaches the network).
    await until(() => page.evaluate(async (paths) => {
      for (const path of paths) {
        const r = await fetch(path, { cache: 'only-if-cached', mode: 'same-origin' }).catch(() => null)
        if (!r?.ok) return false
      }
      return true
    }, scripts), 'the assets in the browser cache')
    // Coming back asks for the page again, but not for the assets.
    const mark = board.serverOutput.length
    await page.goto(board.base + '/')
    await page.locator('.v-toolbar').first().waitFor()
    await raw('/reload-done')
    await until(() => board.serverOutput.slice(mark).includes('handle GET /reload-done'), 'the marker request', 5_000)
    const asked = board.serverOutput.slice(mark)
    assert.match(asked, /handle GET \/"/)
    for (const path of scripts) assert.ok(!asked.includes(`handle GET ${path}"`), `${path} was asked for again`)
  })
})
