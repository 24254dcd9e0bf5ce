// ESLint's recommended rules over the page's scripts (browser modules) and the page tests (Node
// modules that also hand functions to the browser). Run from the repository's top:
//   tests/web/node_modules/.bin/eslint --config tests/web/eslint.config.mjs
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['web/**/*.js'],
    languageOptions: { sourceType: 'module', globals: { ...globals.browser } },
  },
  {
    files: ['tests/web/**/*.js', 'tests/web/**/*.mjs'],
    // Page tests run functions inside the page too (page.evaluate), so both sets of names exist.
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  {
    // One function read as text and run inside the page, not a module.
    files: ['tests/web/layout-check.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } },
  },
  { ignores: ['tests/web/node_modules/**', 'build*/**', '.cache/**'] },
];
