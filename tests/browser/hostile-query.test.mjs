// Page URL values land in the page's markup, its client data and the
// server's answers: a value made to break out of them stays text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useTavlo();

// Each tries another way out: an attribute, the JSON in a script element, a
// tag name, and a key rather than a value.
const HOSTILE = [
  ['person', '"><img src=x onerror="window.__ran=(window.__ran||[]).concat(\'person\')">'],
  ['album', "</script><script>window.__ran=(window.__ran||[]).concat('album')</script>"],
  ['tag', "'><svg onload=\"window.__ran=(window.__ran||[]).concat('tag')\">"],
  ['"><img src=x onerror="window.__ran=(window.__ran||[]).concat(\'key\')">', '1'],
];

test('hostile query values and keys run no script and stay text', { skip: skipReal }, async () => {
  const query = '?' + HOSTILE.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&') + '&duration=60';
  const s = await openSlideshow(holder, query);
  const dialogs = [];
  s.page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  try {
    // Whatever the server makes of these sources, an answer is swapped in.
    await s.swapped(1);
    await waitFor(() => s.requests[0]?.status !== null, { what: 'the answer read' });
    const page = await s.page.evaluate(() => ({
      ran: window.__ran ?? [],
      // Handlers and scripts that only a value can have brought.
      handlers: [...document.querySelectorAll('*')]
        .filter((el) => [...el.attributes].some((a) => /^on/i.test(a.name)))
        .map((el) => el.outerHTML.slice(0, 120)),
      scripts: [...document.scripts].filter((el) => el.type !== "application/json" && el.textContent.includes("__ran")).map((el) => el.outerHTML),
      params: [...document.querySelectorAll('.tavlo-param')].map((i) => [i.name, i.value]),
      clientParams: JSON.parse(document.getElementById('tavlo-data').textContent).params,
    }));
    assert.deepEqual(page.ran, [], 'a hostile value ran as script');
    assert.deepEqual(dialogs, []);
    assert.deepEqual(page.handlers, []);
    assert.deepEqual(page.scripts, []);
    for (const [k, v] of HOSTILE) {
      assert.ok(page.params.some(([name, value]) => name === k && value === v), `the param input of ${k} holds the text`);
    }
    // The client data carries the values HTML-escaped, and whole.
    assert.equal(page.clientParams.person, HOSTILE[0][1].replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&#34;').replace(/'/g, '&#39;'));
    // And the server got them as they were.
    const form = s.requests[0].form;
    for (const [k, v] of HOSTILE) assert.deepEqual(form.getAll(k), [v]);
    assert.deepEqual(s.consoleLines.filter((l) => l.type === 'pageerror'), []);
  } finally {
    await s.close();
  }
});
