import { h, toDisplayString } from 'vue'
import '@/plugins/card.css'
import { chipStyle } from '@/board/palette'

// One card of the board, an item of its column's list: plain markup with
// the classes Vuetify gives a list item (description above the name, the
// KEY-id chip and the avatar below it), its drag handle and its menu
// button. The name wraps to at most two lines and carries the whole name
// as its title, so that it stays readable in a narrow column. A functional
// component that its list calls as a plain function, so no component
// instance is made per card: `issue` the record, `label` its KEY-id form,
// `picked` whether it is the card picked up with the keyboard, `theme` the
// theme's class, `face` what it shows of its details (board/face.js: label
// chips above the name; assignees' initials, the due date and the counts
// of comments, checklist items done and attachments below it) or null;
// `onKey` (keydown on the card), `onOpen` (its name clicked) and `onMenu`
// (its menu button clicked) get the event.
//
// A board renders many cards, and every element of one costs its style,
// layout and paint whenever cards come and go (a search, a load) or the
// whole page's style is computed again (a dialog opening), so a card holds
// only the elements that show something: not Vuetify's underlays and
// overlay, which its text list item and plain button never show, and the
// theme's class only on the card itself (its parts take the theme's
// colours from it, as Vuetify's own parts of a themed element do).

// The attributes of the parts that do not change, shared by every card
// (as compiled templates do: a vnode's props are never changed in place).
const fixed = (names) => Object.freeze({ class: names })
const PREPEND = fixed('v-list-item__prepend')
const SPACER = fixed('v-list-item__spacer')
const CONTENT = fixed('v-list-item__content')
const SUBTITLE = fixed('v-list-item-subtitle')
const TITLE = fixed('v-list-item-title')
const TITLE_ROW = fixed('d-flex ga-1 align-start')
const META = fixed('card-meta d-flex ga-2 align-center mt-1')
const APPEND = fixed('v-list-item__append')
const ACTION = fixed('v-list-item-action')
const KEY = fixed('issue-key')
const BUTTON_CONTENT = fixed('v-btn__content')
const AVATAR = 'v-avatar bg-primary v-avatar--density-default v-avatar--variant-flat'
const BUTTON = 'v-btn v-btn--icon v-btn--density-compact v-btn--size-small v-btn--variant-plain'
const NAME = 'text-body-1 card-name'
const LABELS = fixed('card-labels d-flex flex-wrap ga-1 mb-1')
const PEOPLE = fixed('card-people d-flex')

const chip = (text, colors, more = '') => h('span', { class: `card-chip ${more}`, style: chipStyle(colors) }, text)

// The parts below the name that a card's details add, in order.
function faceMeta(face, icon) {
  const parts = []
  if (face.people.length > 0) {
    parts.push(h('span', PEOPLE, face.people.map((p) => h('span', { class: 'card-person', title: p.name, role: 'img', 'aria-label': p.name }, p.initials))))
  }
  if (face.due) parts.push(chip(face.due.text, face.due.color, `card-due due-${face.due.state}`))
  const count = (name, n, text, what) => h('span', { class: `card-count card-${what}`, title: text, 'aria-label': text }, [icon(name), String(n)])
  if (face.comments > 0) parts.push(count('mdi-comment-outline', face.comments, `${face.comments} comment${face.comments === 1 ? '' : 's'}`, 'comments'))
  if (face.checklist) {
    const { done, total } = face.checklist
    parts.push(count('mdi-checkbox-marked-outline', `${done}/${total}`, `${done} of ${total} checklist items done`, 'checklist'))
  }
  if (face.attachments > 0) parts.push(count('mdi-paperclip', face.attachments, `${face.attachments} attachment${face.attachments === 1 ? '' : 's'}`, 'attachments'))
  return parts
}

export function IssueCard({ issue, label, picked, theme, face = null, onKey, onOpen, onMenu }) {
  const icon = (name, size, attrs, more = []) => h('i', { class: [name, 'mdi', 'v-icon', 'notranslate', size, ...more], ...attrs })
  const hidden = { 'aria-hidden': 'true' }
  return h('div', {
    key: issue.id,
    tabindex: '0',
    role: 'listitem',
    'data-issue-id': issue.id,
    'aria-grabbed': picked,
    class: [{ picked }, 'board-card', 'v-list-item', 'v-list-item--slim', theme, 'v-list-item--border', 'v-list-item--density-compact', 'v-list-item--two-line', 'v-list-item--rounded', 'v-list-item--variant-text', 'mb-1'],
    onKeydown: onKey,
  }, [
    h('div', PREPEND, [
      icon('mdi-drag', 'v-icon--size-default', { role: 'img', 'aria-label': 'drag' }, ['handle', 'move']),
      h('div', SPACER),
    ]),
    h('div', CONTENT, [
      face && face.labels.length > 0 ? h('div', LABELS, face.labels.map((l) => chip(l.name, l.color, 'card-label'))) : null,
      h('div', SUBTITLE, toDisplayString(issue.description)),
      h('div', TITLE, [
        h('div', TITLE_ROW, [
          icon('mdi-bug', 'v-icon--size-small', hidden, ['text-primary']),
          h('span', { class: NAME, title: issue.name, onClick: onOpen }, toDisplayString(issue.name)),
        ]),
      ]),
      h('div', META, [
        h('span', KEY, label),
        face && face.people.length > 0 ? null : h('div', { class: AVATAR, style: 'width: 20px; height: 20px' }),
        ...(face ? faceMeta(face, (name) => icon(name, 'v-icon--size-x-small', hidden)) : []),
      ]),
    ]),
    h('div', APPEND, [
      h('div', ACTION, [
        h('button', {
          type: 'button',
          class: BUTTON,
          'aria-label': 'issue menu',
          'aria-haspopup': 'menu',
          onClick: onMenu,
        }, [
          h('span', BUTTON_CONTENT, [icon('mdi-menu', 'v-icon--size-default', hidden)]),
        ]),
      ]),
      h('div', SPACER),
    ]),
  ])
}
