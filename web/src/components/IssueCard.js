import { h, toDisplayString } from 'vue'

// One card of the board: plain markup with the classes Vuetify gives a list
// item of two lines (description above the name), its drag handle, its
// KEY-id chip and its menu button. A functional component that its list
// calls as a plain function, so no component instance is made per card:
// `issue` the record, `label` its KEY-id form, `picked` whether it is the
// card picked up with the keyboard, `theme` the theme's class; `onKey`
// (keydown on the card), `onOpen` (its name clicked) and `onMenu` (its
// menu button clicked) get the event.
export function IssueCard({ issue, label, picked, theme, onKey, onOpen, onMenu }) {
  const icon = (name, size, attrs, more = []) => h('i', { class: [name, 'mdi', 'v-icon', 'notranslate', theme, size, ...more], ...attrs })
  const hidden = { 'aria-hidden': 'true' }
  const spacer = () => h('div', { class: 'v-list-item__spacer' })
  return h('div', {
    key: issue.id,
    tabindex: '0',
    'data-issue-id': issue.id,
    'aria-grabbed': picked,
    class: [{ picked }, 'board-card', 'v-list-item', 'v-list-item--slim', theme, 'v-list-item--border', 'v-list-item--density-compact', 'v-list-item--two-line', 'v-list-item--rounded', 'v-list-item--variant-text', 'mb-1'],
    onKeydown: onKey,
  }, [
    h('span', { class: 'v-list-item__underlay' }),
    h('div', { class: 'v-list-item__prepend' }, [
      icon('mdi-drag', 'v-icon--size-default', { role: 'img', 'aria-label': 'drag' }, ['handle', 'move']),
      spacer(),
    ]),
    h('div', { class: 'v-list-item__content' }, [
      h('div', { class: 'v-list-item-subtitle' }, toDisplayString(issue.description)),
      h('div', { class: 'v-list-item-title' }, [
        h('div', { class: 'd-flex ga-1 align-center' }, [
          icon('mdi-bug', 'v-icon--size-small', hidden, ['text-primary']),
          h('span', { class: 'text-body-1 card-name', onClick: onOpen }, toDisplayString(issue.name)),
        ]),
      ]),
    ]),
    h('div', { class: 'v-list-item__append' }, [
      h('div', { class: 'v-list-item-action ga-2' }, [
        h('span', { class: 'issue-key' }, label),
        h('div', { class: ['v-avatar', theme, 'bg-primary', 'v-avatar--density-default', 'v-avatar--variant-flat'], style: 'width: 28px; height: 28px' }, [
          h('span', { class: 'v-avatar__underlay' }),
        ]),
        h('button', {
          type: 'button',
          class: ['v-btn', 'v-btn--icon', theme, 'v-btn--density-compact', 'v-btn--size-small', 'v-btn--variant-plain'],
          'aria-label': 'issue menu',
          'aria-haspopup': 'menu',
          onClick: onMenu,
        }, [
          h('span', { class: 'v-btn__overlay' }),
          h('span', { class: 'v-btn__underlay' }),
          h('span', { class: 'v-btn__content' }, [icon('mdi-menu', 'v-icon--size-default', hidden)]),
        ]),
      ]),
      spacer(),
    ]),
  ])
}
