// The script of the add-on's /settings page, loaded after its form: keeps the lines
// under the form in step with the link while the page is open. Without it the page
// keeps the lines it came with. Built once per language, as the dashboard's pages are:
// the add-on serves the variant of the page's own language.
import { STATUS_PATH } from '../shared/machine-away.js';
import { getJson } from '../shared/request.js';
import { follow } from './follow.js';

const box = document.getElementById('link-status');
if (box) {
  follow({
    read: () => getJson(STATUS_PATH),
    show: (lines) => {
      box.textContent = '';
      for (const line of lines) {
        const row = document.createElement('div');
        row.textContent = line;
        box.appendChild(row);
      }
    },
    wait: (fn, ms) => setTimeout(fn, ms),
    silent: TEXTS.settings.silent,
  });
}
