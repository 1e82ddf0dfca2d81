// MarkdownText: a text shown as Markdown (board/markdown.js says what is
// kept and what is taken out), in a div of class "markdown".
import { h } from 'vue'
import { renderMarkdown } from '../board/markdown.js'

export default function MarkdownText(props) {
  return h('div', { class: 'markdown', innerHTML: renderMarkdown(props.text) })
}
MarkdownText.props = { text: { type: String, default: '' } }
