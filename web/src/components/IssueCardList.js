import { defineComponent, h, nextTick, onBeforeUnmount, watch } from 'vue'
import { useDisplay, useTheme } from 'vuetify'
import { VueDraggableNext } from 'vue-draggable-next'
import { issueKey } from '@/board/filter'
import { cardFace } from '@/board/face'
import { useBoardStore } from '@/stores/board'
import { useDetailsStore } from '@/stores/details'
import { useDialogsStore } from '@/stores/dialogs'
import { useMovesStore } from '@/stores/moves'
import { IssueCard } from '@/components/IssueCard'
import { renderMarkdown } from '@/board/markdown'

// The rendered cards of a column in their drag-and-drop container, the
// list named after the column: `list` is the array the container reorders
// in place, and a change it reports goes out as the "change" event. The
// container fills the column's visible list, so that a drop anywhere in it
// lands in this column. A drag holds the board from its start to its end
// (moves store). Keys pressed on a card go to the moves store first, and a
// card keeps the focus wherever it goes; the keys it does not use are the
// board's shortcuts (board/shortcuts.js: Enter, the arrows, ...). A card's
// name opens its details too, and its menu button gives "menu" (the click
// event and the card). Opened from its name, a card's details are asked
// for first and their dialog opens once they are read (at most OPEN_WAIT
// ms later): the dialog and its lists are then rendered at once, in one
// pass over the page instead of two, and the requests go out before that
// rendering rather than after it; the description's Markdown is rendered
// while they are read (board/markdown.js keeps it for the dialog). On a phone (below 600 px) a card is
// dragged by holding a finger on it for LONG_PRESS ms (anywhere on the card; a finger
// that moves first scrolls the list), and dropped on a column's list or
// its tab (ColumnTabs).
const LONG_PRESS = 300
const OPEN_WAIT = 150

export default defineComponent({
  name: 'IssueCardList',
  props: {
    // The column's status.
    status: { type: Object, required: true },
    list: { type: Array, required: true },
  },
  emits: ['change', 'menu'],
  setup(props, { emit }) {
    const board = useBoardStore()
    const dialogs = useDialogsStore()
    const details = useDetailsStore()
    const moves = useMovesStore()
    // Read at each rendering, so the cards follow a change of theme.
    const vuetifyTheme = useTheme()
    const { xs: phone } = useDisplay()
    onBeforeUnmount(() => moves.endDrag())

    function onKey(event, issue) {
      if (event.target !== event.currentTarget || event.altKey || event.ctrlKey || event.metaKey) return
      if (!moves.press(event.key, issue, props.status)) return
      nextTick(() => document.querySelector(`[data-issue-id="${issue.id}"]`)?.focus())
      // The page would scroll on the arrow keys and Space otherwise.
      event.preventDefault()
      event.stopPropagation()
    }

    function openDetails(event, issue) {
      const from = event.currentTarget.closest('.board-card')
      details.open(issue.id)
      let shown = false
      function show() {
        if (shown) return
        shown = true
        read()
        clearTimeout(timer)
        if (dialogs.kind === null) dialogs.open('details', { issue, from })
      }
      const timer = setTimeout(show, OPEN_WAIT)
      const read = watch(() => details.loading, (loading) => { if (!loading) show() })
      if (!details.loading) show()
      // While they are read: the description's Markdown, kept for the dialog.
      else renderMarkdown(issue.description)
    }

    const card = (issue) => IssueCard({
      issue,
      label: issueKey(issue, board.projectsById.get(issue.project_id)),
      picked: moves.pickedId === issue.id,
      theme: `v-theme--${vuetifyTheme.global.name.value}`,
      face: cardFace(issue, board.details),
      onKey: (event) => onKey(event, issue),
      onOpen: (event) => openDetails(event, issue),
      onMenu: (event) => emit('menu', event, issue),
    })

    return () => h(VueDraggableNext, {
      class: 'column-cards',
      role: 'list',
      'aria-label': props.status.name,
      list: props.list,
      handle: phone.value ? '.board-card' : '.handle',
      delay: phone.value ? LONG_PRESS : 0,
      'delay-on-touch-only': true,
      'touch-start-threshold': 5,
      group: 'issues',
      animation: 0,
      'ghost-class': 'sortable-ghost',
      'drag-class': 'sortable-drag',
      'force-auto-scroll-fallback': true,
      'scroll-sensitivity': 60,
      'scroll-speed': 20,
      onChange: (event) => emit('change', event),
      onStart: moves.startDrag,
      onEnd: moves.endDrag,
    }, () => props.list.map(card))
  },
})
