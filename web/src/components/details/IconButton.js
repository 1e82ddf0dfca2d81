import { computed, h } from 'vue'
import { useTheme } from 'vuetify'

// A small icon button as Vuetify draws <v-btn icon="…" size="small"
// variant="text"> with the page's defaults (density compact, no ripple),
// in the same markup and classes, but as a functional component: no
// component instance per button, for the lists of a card's details that
// hold one or two per entry (every comment has its edit and delete). `icon`
// is the icon's class (mdi-…), `label` the button's accessible name,
// `theme` the theme's class (v-theme--light), `disabled` whether it is
// (as a disabled v-btn: its class and attribute); a click goes to the
// listener given (onClick, as on any element). useThemeClass() gives the
// theme's class for them, following a change of theme.
export default function IconButton({ icon, label, theme, disabled = false }) {
  return h('button', { type: 'button', class: ['v-btn', { 'v-btn--disabled': disabled }, 'v-btn--icon', theme, 'v-btn--density-compact', 'v-btn--size-small', 'v-btn--variant-text'], disabled, 'aria-label': label }, [
    h('span', { class: 'v-btn__overlay' }),
    h('span', { class: 'v-btn__underlay' }),
    h('span', { class: 'v-btn__content', 'data-no-activator': '' }, [
      h('i', { class: [icon, 'mdi', 'v-icon', 'notranslate', theme, 'v-icon--size-default'], 'aria-hidden': 'true' }),
    ]),
  ])
}
IconButton.props = { icon: { type: String, required: true }, label: { type: String, required: true }, theme: { type: String, required: true }, disabled: { type: Boolean, default: false } }

export function useThemeClass() {
  const vuetifyTheme = useTheme()
  return computed(() => `v-theme--${vuetifyTheme.global.name.value}`)
}
