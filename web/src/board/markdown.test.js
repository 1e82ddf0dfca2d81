// @vitest-environment jsdom
// What the Markdown of a description or comment becomes: hostile inputs
// come out inert, links are made safe, foreign images become links.
import { describe, expect, it, vi } from 'vitest'
import { renderMarkdown } from './markdown.js'

const parse = (text) => {
  const div = document.createElement('div')
  div.innerHTML = renderMarkdown(text)
  return div
}

describe('renderMarkdown', () => {
  it.each([
    ['a script tag', '<script>window.pwned = 1</script>'],
    ['an event handler', '<img src=x onerror="window.pwned = 1">'],
    ['an svg payload', '<svg><script>window.pwned = 1</script></svg>'],
    ['an iframe', '<iframe src="javascript:window.pwned = 1"></iframe>'],
    ['a style tag', '<style>body { display: none }</style>'],
  ])('shows %s as text', (_, text) => {
    const div = parse(text)
    expect(div.querySelectorAll('script, img, svg, iframe, style')).toHaveLength(0)
    expect(div.textContent.trim()).toBe(text)
  })

  it.each([
    ['[x](javascript:alert(1))'],
    ['[x](JaVaScRiPt:alert(1))'],
    ['[x](vbscript:msgbox)'],
    ['[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)'],
    ['<javascript:alert(1)>'],
  ])('makes no link of %s', (text) => {
    expect(parse(text).querySelector('a')).toBeNull()
  })

  it('opens links in a new page without telling it where from', () => {
    const a = parse('see [the plan](https://example.com/plan) and https://example.org').querySelectorAll('a')
    expect([...a].map((l) => [l.getAttribute('href'), l.target, l.rel])).toEqual([
      ['https://example.com/plan', '_blank', 'noopener noreferrer'],
      ['https://example.org', '_blank', 'noopener noreferrer'],
    ])
  })

  it.each([
    ['an image of the board', '![shot](/api/attachments/3?inline=1)', 'img', '/api/attachments/3?inline=1'],
    ['a foreign image', '![tracker](https://example.com/t.png)', 'a', 'https://example.com/t.png'],
    ['a protocol-relative image', '![t](//example.com/t.png)', 'a', '//example.com/t.png'],
  ])('shows %s as %s', (_, text, tag, src) => {
    const el = parse(text).querySelector('img, a')
    expect(el.tagName.toLowerCase()).toBe(tag)
    expect(el.getAttribute(tag === 'img' ? 'src' : 'href')).toBe(src)
  })

  it('keeps CommonMark and typed line breaks', () => {
    const div = parse('# Title\n\n**bold** and `code`\nnext line\n\n- one\n- two')
    expect(div.querySelector('h1').textContent).toBe('Title')
    expect(div.querySelector('strong').textContent).toBe('bold')
    expect(div.querySelector('code').textContent).toBe('code')
    expect(div.querySelectorAll('br')).toHaveLength(1)
    expect(div.querySelectorAll('li')).toHaveLength(2)
  })

  it('gives nothing for no text', () => {
    expect(renderMarkdown('')).toBe('')
    expect(renderMarkdown(null)).toBe('')
  })

  it('renders a list of texts at once as it renders each alone', async () => {
    const texts = ['**a** [x](https://example.com/1)', '<script>window.pwned = 1</script>', '', 'line\nbreak', '![i](/api/attachments/1)', '**a** [x](https://example.com/1)', '<div>', '[x](javascript:alert(1))']
    vi.resetModules()
    const alone = (await import('./markdown.js')).renderMarkdown
    const each = texts.map((text) => alone(text))
    vi.resetModules()
    const { renderMarkdowns } = await import('./markdown.js')
    expect(renderMarkdowns(texts)).toEqual(each)
    expect(renderMarkdowns(texts)).toEqual(each)
  })
})
