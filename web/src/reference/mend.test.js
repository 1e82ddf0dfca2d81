import { describe, expect, it } from 'vitest'
import { mend, mendViewer } from '@/reference/mend'

// The viewer's markup before and after: each case's element (the first
// match of `pick`) has the attributes of `want` (null: absent).
const CASES = [
  ['an unnamed search button', '<button role="search"><span aria-hidden="true">Search</span></button>', 'button', { 'aria-label': 'search' }],
  ['a copy button', '<button class="group/copy-button"><svg></svg></button>', 'button', { 'aria-label': 'copy' }],
  ['a named copy button keeps its name', '<button class="copy-button" aria-label="copy the URL"></button>', 'button', { 'aria-label': 'copy the URL' }],
  ['a code editor', '<div role="textbox" contenteditable="true">curl …</div>', 'div', { 'aria-label': 'code' }],
  ['a sidebar entry shown', '<button aria-selected="true">Projects</button>', 'button', { 'aria-selected': null, 'aria-current': 'true' }],
  ['a sidebar entry not shown', '<button aria-selected="false" aria-current="true">Projects</button>', 'button', { 'aria-selected': null, 'aria-current': null }],
  ['a tab is left as it is', '<div role="tablist"><button role="tab" aria-selected="true">Shell</button></div>', 'button', { role: 'tab', 'aria-selected': 'true' }],
  ['a tab list\'s other button', '<div role="tablist"><div><button class="client-libraries__select"></button></div></div>', 'button', { role: 'tab', 'aria-label': 'more languages' }],
  ['a "show more" button', '<button aria-label="Show all issues endpoints">Show More</button>', 'button', { 'aria-label': 'Show More: Show all issues endpoints' }],
  ['a name that holds the text', '<button aria-label="Show more of issues">show more</button>', 'button', { 'aria-label': 'Show more of issues' }],
  ['a list that scrolls', '<ul class="endpoints"><li>GET</li></ul>', 'ul', { tabindex: '0' }],
]

describe('the API page\'s mending of the viewer', () => {
  it.each(CASES)('%s', (_, html, pick, want) => {
    const root = document.createElement('div')
    root.innerHTML = html
    mend(root)
    mend(root)
    const el = root.querySelector(pick)
    for (const [name, value] of Object.entries(want)) expect([name, el.getAttribute(name)]).toEqual([name, value])
  })

  it('mends what the viewer draws later, until stopped', async () => {
    const root = document.createElement('div')
    document.body.append(root)
    const stop = mendViewer(root)
    root.innerHTML = '<button role="search"></button>'
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(root.querySelector('button').getAttribute('aria-label')).toBe('search')
    root.insertAdjacentHTML('beforeend', '<button class="entry">Projects</button>')
    await new Promise((resolve) => setTimeout(resolve, 0))
    root.querySelector('.entry').setAttribute('aria-selected', 'true')
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(root.querySelector('.entry').getAttribute('aria-current')).toBe('true')
    stop()
    root.innerHTML = '<button role="search"></button>'
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(root.querySelector('button').hasAttribute('aria-label')).toBe(false)
    root.remove()
  })
})
