// The Markdown of descriptions and comments as the page shows it. The text
// is read as CommonMark (markdown-it, with raw HTML off, so every tag typed
// is shown as text, links written as bare addresses recognised, and a line
// break typed within a paragraph kept as one), then
// the HTML made from it is sanitized by DOMPurify, so that nothing in a
// text can run in the page: no script, no event-handler attribute, no
// javascript: or other unsafe link. Links open in a new page with
// rel="noopener noreferrer". An image shows only when it comes from the
// board itself (a path on this origin) or is a data: image; any other is
// shown as a link to it, so the page never loads from elsewhere (the
// page's policy would refuse it). The stored text is never changed: this is
// only how it is shown.
//
// What a text became is kept (the last KEPT texts), so a text is rendered
// once while it stays the same; renderMarkdowns renders a list of texts
// (a card's comments) with one sanitizing pass over all of them, each in a
// wrapper of its own, instead of a parsed document per text.
import MarkdownIt from 'markdown-it'
import DOMPurify from 'dompurify'

const md = new MarkdownIt({ html: false, linkify: true, breaks: true })

const ownImage = (src) => (src.startsWith('/') && !src.startsWith('//')) || /^data:image\/(png|gif|jpeg|webp);/i.test(src)

md.renderer.rules.image = (tokens, index, options, env, self) => {
  const token = tokens[index]
  const src = token.attrGet('src') ?? ''
  if (ownImage(src)) return self.renderToken(tokens, index, options)
  const alt = self.renderInlineAsText(token.children ?? [], options, env) || src
  return `<a href="${md.utils.escapeHtml(src)}">${md.utils.escapeHtml(alt)}</a>`
}

let purifier = null
function purify() {
  if (purifier) return purifier
  purifier = DOMPurify(window)
  purifier.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A' && node.hasAttribute('href')) {
      node.setAttribute('target', '_blank')
      node.setAttribute('rel', 'noopener noreferrer')
    }
    if (node.tagName === 'IMG' && !ownImage(node.getAttribute('src') ?? '')) node.remove()
  })
  return purifier
}

const OPTIONS = { FORBID_TAGS: ['style', 'form', 'input', 'button'], FORBID_ATTR: ['style'] }
const KEPT = 500
const kept = new Map()
function keep(text, html) {
  if (kept.size >= KEPT) kept.delete(kept.keys().next().value)
  kept.set(text, html)
  return html
}

// Returns the sanitized HTML of a Markdown text ('' for none).
export function renderMarkdown(text) {
  if (!text) return ''
  return kept.get(text) ?? keep(text, purify().sanitize(md.render(text), OPTIONS))
}

// Returns the sanitized HTML of each of a list of Markdown texts.
export function renderMarkdowns(texts) {
  const fresh = [...new Set(texts.filter((text) => text && !kept.has(text)))]
  if (fresh.length > 1) {
    const body = purify().sanitize(fresh.map((text) => `<div>${md.render(text)}</div>`).join(''), { ...OPTIONS, RETURN_DOM: true })
    const parts = [...body.children]
    // markdown-it's HTML is well formed, so each text stays in its wrapper.
    if (parts.length === fresh.length) fresh.forEach((text, n) => keep(text, parts[n].innerHTML))
  }
  return texts.map(renderMarkdown)
}
