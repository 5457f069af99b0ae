// The script of the add-on's /settings page, loaded after its form: keeps the lines
// under the form in step with the link while the page is open, from the page's push
// channel, and puts the dashboard's menu over the page's corner. Without it the page
// keeps the lines it came with. Built once per language, as the dashboard's pages are:
// the add-on serves the variant of the page's own language.
import { h, render } from 'preact';
import { live } from '../shared/live.js';
import { menuHost, SiteMenu } from '../shared/menu.js';
import { follow } from './follow.js';

const box = document.getElementById('link-status');
if (box) {
  follow({
    listen: (fn) => live().listen(fn),
    show: (lines) => {
      box.textContent = '';
      for (const line of lines) {
        const row = document.createElement('div');
        row.textContent = line;
        box.appendChild(row);
      }
    },
    silent: TEXTS.settings.silent,
  });
}

// The page is the add-on's own markup: the menu is this script's one tree.
render(h(SiteMenu, { page: 'settings' }), menuHost());
