import { defineComponent, h, nextTick, onBeforeUnmount } from 'vue'
import { useTheme } from 'vuetify'
import { VueDraggableNext } from 'vue-draggable-next'
import { issueKey } from '@/board/filter'
import { useBoardStore } from '@/stores/board'
import { useDialogsStore } from '@/stores/dialogs'
import { useMovesStore } from '@/stores/moves'
import { IssueCard } from '@/components/IssueCard'

// The rendered cards of a column in their drag-and-drop container: `list`
// is the array the container reorders in place, and a change it reports
// goes out as the "change" event. A drag holds the board from its start
// to its end (moves store). Keys pressed on a card go to the moves store,
// and a card keeps the focus wherever it goes; a card's name opens its
// details, and its menu button gives "menu" (the click event and the card).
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
    const moves = useMovesStore()
    const theme = `v-theme--${useTheme().global.name.value}`
    onBeforeUnmount(() => moves.endDrag())

    function onKey(event, issue) {
      if (event.target !== event.currentTarget) return
      if (!moves.press(event.key, issue, props.status)) return
      // The list around the cards moves the focus on arrow keys otherwise.
      event.preventDefault()
      event.stopPropagation()
      nextTick(() => document.querySelector(`[data-issue-id="${issue.id}"]`)?.focus())
    }

    const card = (issue) => IssueCard({
      issue,
      label: issueKey(issue, board.projectsById.get(issue.project_id)),
      picked: moves.pickedId === issue.id,
      theme,
      onKey: (event) => onKey(event, issue),
      onOpen: () => dialogs.open('details', { issue }),
      onMenu: (event) => emit('menu', event, issue),
    })

    return () => h(VueDraggableNext, {
      list: props.list,
      handle: '.handle',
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
