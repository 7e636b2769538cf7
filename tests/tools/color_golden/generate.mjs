// Writes tests/unit/color/golden.json: the reference values that
// tests/unit/color/tst_material_color.cpp holds orvel_color to, computed by
// Google's @material/material-color-utilities. Not run by the build or tests;
// rerun by hand only when the seed list or the reference version changes:
//
//   npm install --prefix /tmp/mcu @material/material-color-utilities@0.4.0
//   node tests/tools/color_golden/generate.mjs /tmp/mcu
//
// The argument is the npm prefix the package was installed into.
// The scheme is SchemeTonalSpot, dark, contrast level 0: the one the app uses.

import { readFileSync, writeFileSync } from 'node:fs';
import { register } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const prefix = process.argv[2];
if (!prefix) {
  console.error('usage: node generate.mjs <npm prefix holding @material/material-color-utilities>');
  process.exit(2);
}
const packageDir = join(prefix, 'node_modules', '@material', 'material-color-utilities');
const packageVersion = JSON.parse(readFileSync(join(packageDir, 'package.json'), 'utf8')).version;

register('./resolve_hook.mjs', import.meta.url);
const mcu = await import(pathToFileURL(join(packageDir, 'index.js')).href);

// Varied on purpose: the app's own seed, Material's baseline purple, the grey
// axis and its ends, the sRGB primaries, near-black and near-white, a saturated
// cyan, a magenta whose tertiary hue wraps past 360, and an olive whose hue
// falls in the yellow band where tone 99 is averaged from tones 98 and 100.
const seeds = [
  ['app', 0xff453c31],
  ['baseline purple', 0xff6750a4],
  ['grey', 0xff808080],
  ['black', 0xff000000],
  ['white', 0xffffffff],
  ['red', 0xffff0000],
  ['green', 0xff00ff00],
  ['blue', 0xff0000ff],
  ['very dark', 0xff0b0a1f],
  ['very light', 0xfffff8e1],
  ['cyan', 0xff00e5ff],
  ['magenta', 0xffff00ff],
  ['olive', 0xff9e9d24],
];

const tones = [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95, 99, 100];

// Our role name -> the reference library's name, where they differ.
const referenceName = { onInverseSurface: 'inverseOnSurface' };
const roles = [
  'primary', 'onPrimary', 'primaryContainer', 'onPrimaryContainer', 'inversePrimary',
  'secondary', 'onSecondary', 'secondaryContainer', 'onSecondaryContainer',
  'tertiary', 'onTertiary', 'tertiaryContainer', 'onTertiaryContainer',
  'error', 'onError', 'errorContainer', 'onErrorContainer',
  'background', 'onBackground',
  'surface', 'onSurface', 'surfaceVariant', 'onSurfaceVariant',
  'surfaceDim', 'surfaceBright', 'surfaceContainerLowest', 'surfaceContainerLow',
  'surfaceContainer', 'surfaceContainerHigh', 'surfaceContainerHighest', 'surfaceTint',
  'inverseSurface', 'onInverseSurface',
  'outline', 'outlineVariant', 'shadow', 'scrim',
];

const hex = (argb) => `0x${(argb >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;

function palette(p) {
  return {
    hue: p.hue,
    chroma: p.chroma,
    tones: Object.fromEntries(tones.map((t) => [String(t), hex(p.tone(t))])),
  };
}

const dynamicColors = new mcu.MaterialDynamicColors();
const rows = seeds.map(([name, seed]) => {
  const hct = mcu.Hct.fromInt(seed);
  const cam = mcu.Cam16.fromInt(seed);
  const scheme = new mcu.SchemeTonalSpot(hct, /* isDark */ true, /* contrastLevel */ 0.0);
  return {
    name,
    seed: hex(seed),
    hue: hct.hue,
    chroma: hct.chroma,
    tone: hct.tone,
    cam16: Object.fromEntries(['hue', 'chroma', 'j', 'q', 'm', 's', 'jstar', 'astar', 'bstar']
      .map((key) => [key, cam[key]])),
    palettes: {
      primary: palette(scheme.primaryPalette),
      secondary: palette(scheme.secondaryPalette),
      tertiary: palette(scheme.tertiaryPalette),
      neutral: palette(scheme.neutralPalette),
      neutralVariant: palette(scheme.neutralVariantPalette),
      error: palette(scheme.errorPalette),
    },
    dark: Object.fromEntries(roles.map((role) =>
      [role, hex(dynamicColors[referenceName[role] ?? role]().getArgb(scheme))])),
  };
});

const golden = {
  generator: 'tests/tools/color_golden/generate.mjs',
  reference: `@material/material-color-utilities ${packageVersion}`,
  scheme: 'SchemeTonalSpot, dark, contrast level 0',
  seeds: rows,
};
const out = fileURLToPath(new URL('../../unit/color/golden.json', import.meta.url));
writeFileSync(out, `${JSON.stringify(golden, null, 2)}\n`);
console.log(`wrote ${rows.length} seeds to ${out}`);
