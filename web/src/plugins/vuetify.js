import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import '@/plugins/fields.css'
import '@/plugins/focus.css'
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

// The two themes. Besides Vuetify's own colours each defines the board's:
// `focus` (the focus ring), `inverse-primary` (an action on the inverse
// surface, `surface-variant`, which snackbars use), the due-date states
// `due-soon`, `due-today` and `overdue`, `over-limit` (a column past its
// WIP limit) and the label colours `label-*`. Every colour is text on the
// surfaces `background`, `surface` and `surface-light` (a column's
// toolbar), or a chip's fill under its `on-` colour, at a contrast of at
// least 4.5:1 in both uses (plugins/vuetify.test.js computes them); the
// light theme's text of medium emphasis (labels, subtitles) keeps 4.5:1 on
// white and on the fields' grey. The theme shown is the theme store's
// choice (App.vue).
const BOARD = {
  light: {
    focus: '#1867C0',
    'inverse-primary': '#90CAF9',
    'due-soon': '#7F5600',
    'due-today': '#B04000',
    overdue: '#B00020',
    'over-limit': '#A3174A',
    'label-red': '#C62828',
    'label-orange': '#B04000',
    'label-yellow': '#7A5D00',
    'label-green': '#1B6E20',
    'label-teal': '#00695C',
    'label-blue': '#1565C0',
    'label-purple': '#7B1FA2',
    'label-pink': '#AD1457',
    'label-grey': '#616161',
  },
  dark: {
    focus: '#90CAF9',
    'inverse-primary': '#0D47A1',
    'due-soon': '#FFD54F',
    'due-today': '#FFB74D',
    overdue: '#FF8A80',
    'over-limit': '#F48FB1',
    'label-red': '#EF9A9A',
    'label-orange': '#FFB74D',
    'label-yellow': '#FFF176',
    'label-green': '#A5D6A7',
    'label-teal': '#80CBC4',
    'label-blue': '#90CAF9',
    'label-purple': '#CE93D8',
    'label-pink': '#F48FB1',
    'label-grey': '#BDBDBD',
  },
}

// The `on-` colour of each of the board's colours: white on the light
// theme's dark tones, black on the dark theme's light ones.
const withOn = (colors, on) => ({
  ...colors,
  ...Object.fromEntries(Object.keys(colors).map((name) => [`on-${name}`, on])),
})

export const theme = {
  defaultTheme: 'light',
  themes: {
    light: {
      dark: false,
      colors: {
        ...withOn(BOARD.light, '#FFFFFF'),
        secondary: '#00695C',
        success: '#1B6E20',
        warning: '#A84300',
        info: '#0067A3',
        'on-secondary': '#FFFFFF',
        'on-success': '#FFFFFF',
        'on-warning': '#FFFFFF',
        'on-info': '#FFFFFF',
      },
      variables: { 'medium-emphasis-opacity': 0.7 },
    },
    dark: {
      dark: true,
      colors: {
        ...withOn(BOARD.dark, '#000000'),
        background: '#121212',
        surface: '#212121',
        'surface-light': '#2E2E2E',
        'surface-variant': '#E0E0E0',
        'on-surface-variant': '#212121',
        primary: '#64B5F6',
        error: '#FF8A80',
        secondary: '#80CBC4',
        success: '#81C784',
        warning: '#FFB74D',
        info: '#4FC3F7',
        'on-primary': '#000000',
        'on-error': '#000000',
        'on-secondary': '#000000',
        'on-success': '#000000',
        'on-warning': '#000000',
        'on-info': '#000000',
      },
    },
  },
}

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
