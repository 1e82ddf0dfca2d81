import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import '@/plugins/fields.css'
import { createVuetify } from 'vuetify'
import * as components from 'vuetify/components'
import * as directives from 'vuetify/directives'
import { aliases, mdi } from 'vuetify/iconsets/mdi'

// Application-wide component defaults.
export const defaults = {
  global: { ripple: false },
  VToolbar: { density: 'compact' },
  VRow: { dense: true },
  VSheet: { border: true, rounded: true },
  VList: { density: 'compact' },
  VCard: { variant: 'outlined' },
  VChip: { density: 'compact', variant: 'outlined', label: true },
  VNumberInput: { hideDetails: true, variant: 'outlined', density: 'compact' },
  VBtn: { variant: 'tonal', density: 'compact' },
  VTextField: { variant: 'outlined', density: 'compact', hideDetails: false },
  VTextarea: { hideDetails: true, variant: 'outlined', density: 'compact' },
  // A dialog's card is opaque (an outlined card lets the scrim through).
  VDialog: { VCard: { variant: 'elevated' } },
}

// The light theme's text of medium emphasis (labels, subtitles) at an
// opacity that keeps a contrast of 4.5:1 on white and on the fields' grey.
export const theme = { themes: { light: { variables: { 'medium-emphasis-opacity': 0.7 } } } }

// Returns a Vuetify instance with every component and directive, the "mdi"
// icon font as the default icon set, the defaults and the theme above.
export function makeVuetify() {
  return createVuetify({
    components,
    directives,
    icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
    defaults,
    theme,
  })
}
