// The keyword map in a real browser: Debian's Chromium, headless, driven as a user would.
// Every page is made by the batch program (SUCHFALKE_BATCH): from files with --from, and
// from real runs against the fake service (BATCH_MAP_RUN). MAP_SHOTS names a folder for
// screenshots to look at.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, openPage } from './chromium.mjs';
import { matches, uniqueSuggestions, writeLarge } from './fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, '..', 'fixtures');
const batch = process.env.SUCHFALKE_BATCH;
const mapRun = process.env.BATCH_MAP_RUN;
const shots = process.env.MAP_SHOTS || '';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'suchfalke-map-test-'));
let browser;

function page(input, name, english = false) {
  const out = path.join(work, name + '.html');
  execFileSync(batch, ['-q', '--from', input, '--format', 'html', '-o', out].concat(english ? ['-l', 'EN'] : []),
    { stdio: 'inherit' });
  return out;
}

// A real run against the fake service: the page, and every suggestion the service sent.
function pageOfARun(name, args = []) {
  const out = path.join(work, name + '.html');
  const texts = path.join(work, name + '.texts.json');
  execFileSync(mapRun, ['run', out, texts, ...args], { stdio: 'inherit' });
  return { file: out, texts: JSON.parse(fs.readFileSync(texts, 'utf8')) };
}

async function shot(p, name, options = {}) {
  if (!shots) return;
  fs.mkdirSync(shots, { recursive: true });
  await p.screenshot({ path: path.join(shots, name + '.png'), ...options });
}

const frames = (p) => p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Brings every visible wheel into view once, so that it is drawn for the current filter.
async function drawWheels(p) {
  const count = await p.$$eval('.seed', (s) => s.length);
  for (let i = 0; i < count; i++) {
    await p.evaluate((k) => {
      const section = document.querySelectorAll('.seed')[k];
      if (!section.hidden) section.scrollIntoView();
    }, i);
    await frames(p);
  }
  await p.evaluate(() => window.scrollTo(0, 0));
}

async function wheelLabels(p) {
  await drawWheels(p);
  return p.$$eval('.seed:not([hidden]) text.lab', (labels) => labels.map((t) => t.textContent));
}

async function selectTab(p, name) {
  await p.click('#tab-' + name);
  await frames(p);
}

// Every row of a virtual list, scrolled through from the top.
async function listRows(p, selector, read) {
  await p.$eval(selector, (host) => { host.scrollTop = 0; });
  await frames(p);
  const rows = new Map();
  for (;;) {
    const batch = await p.$eval(selector, (host, readText) => {
      // eslint-disable-next-line no-new-func
      const readRow = new Function('row', readText);
      return Array.from(host.querySelectorAll('.vrow')).map((row) => [parseFloat(row.style.top), readRow(row)]);
    }, read);
    for (const [top, value] of batch) rows.set(top, value);
    const done = await p.$eval(selector, (host) => host.scrollTop + host.clientHeight >= host.scrollHeight - 1);
    if (done) break;
    await p.$eval(selector, (host) => { host.scrollTop += host.clientHeight; });
    await frames(p);
  }
  return Array.from(rows.entries()).sort((a, b) => a[0] - b[0]).map((e) => e[1]);
}

const tableTexts = (p) => listRows(p, '#table-view', 'return Array.from(row.children).map((c) => c.textContent);');
const treeRows = (p) => listRows(p, '#tree-view',
  "return { level: Number(row.getAttribute('aria-level')), kind: row.className.match(/kind-(\\w+)/)[1], label: row.querySelector('.label').textContent };");

async function typeFilter(p, text) {
  await p.click('#filter', { clickCount: 3 });
  await p.keyboard.press('Backspace');
  if (text) await p.type('#filter', text);
  await frames(p);
}

function assertClean(record) {
  assert.deepEqual(record.errors, [], 'console errors');
  assert.deepEqual(record.refused, [], 'requests that would have left the page');
  assert.deepEqual(record.dialogs, [], 'dialogs');
  for (const url of record.requests) assert.ok(url === record.url || url.startsWith('blob:'), url);
}

before(async () => {
  assert.ok(batch && mapRun, 'SUCHFALKE_BATCH and BATCH_MAP_RUN name the programs');
  browser = await launch();
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const small = path.join(fixtures, 'small.jsonl');
const smallUnique = uniqueSuggestions(small);

test('a small map opens with no error and no request but the file', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  await drawWheels(p);
  await shot(p, 'small', { fullPage: true });
  assertClean(record);
  assert.equal(record.requests[0], record.url);
  assert.equal(await p.$$eval('script', (s) => s.length), 2);
  assert.match(await p.$eval('.summary', (e) => e.textContent), /2 Seeds · 12 Abfragen · 29 eindeutige Vorschläge/);
  await p.close();
});

test('every suggestion stands in the wheels and the table as text', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  const labels = await wheelLabels(p);
  assert.deepEqual([...labels].sort(), smallUnique.map((s) => s.text).sort());
  await selectTab(p, 'table');
  const rows = await tableTexts(p);
  assert.equal(rows.length, smallUnique.length);
  assert.deepEqual(rows.map((r) => r[0]), smallUnique.map((s) => s.text));
  // seed, set, modifier, depth, best rank, count
  const damen = rows.find((r) => r[0] === 'rote schuhe damen');
  assert.deepEqual(damen.slice(1), ['rote schuhe', 'Direkt', '', '0', '1', '2']);
  const adidas = rows.find((r) => r[0] === 'rote schuhe adidas');
  assert.deepEqual(adidas.slice(1), ['rote schuhe', 'Alphabet', 'a', '0', '1', '1']);
  const deep = rows.find((r) => r[0] === 'rote schuhe damen sale 39');
  assert.deepEqual(deep.slice(1), ['rote schuhe', 'weitere Ebenen', '', '2', '1', '1']);
  assertClean(record);
  await p.close();
});

test('pointing at a suggestion shows its path across the levels', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  await drawWheels(p);
  const label = await p.evaluateHandle(() =>
    Array.from(document.querySelectorAll('text.lab')).find((t) => t.textContent === 'rote schuhe damen sale 39'));
  await label.asElement().scrollIntoView();
  await label.asElement().hover();
  const tip = await p.$eval('#tip', (t) => ({ hidden: t.hidden, text: t.textContent }));
  assert.equal(tip.hidden, false);
  assert.match(tip.text, /rote schuhe → rote schuhe damen → rote schuhe damen sale → rote schuhe damen sale 39/);
  // A suggestion that came under two queries shows both ways.
  const twice = await p.evaluateHandle(() =>
    Array.from(document.querySelectorAll('text.lab')).find((t) => t.textContent === 'rote schuhe damen'));
  await twice.asElement().hover();
  const both = await p.$eval('#tip', (t) => t.textContent);
  assert.match(both, /2× gekommen, bester Rang 1/);
  assert.match(both, /rote schuhe → rote schuhe damen\n/);
  assert.match(both, /rote schuhe → rote schuhe a → rote schuhe damen/);
  await shot(p, 'small-hover');
  assertClean(record);
  await p.close();
});

test('the keyboard reaches the suggestions, moves between them and shows the path', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  await p.focus('#filter');
  let onLabel = false;
  for (let k = 0; k < 20 && !onLabel; k++) {
    await p.keyboard.press('Tab');
    onLabel = await p.evaluate(() => document.activeElement.classList.contains('lab'));
  }
  assert.ok(onLabel, 'Tab reaches the first wheel');
  const first = await p.evaluate(() => document.activeElement.textContent);
  await p.keyboard.press('ArrowRight');
  const second = await p.evaluate(() => document.activeElement.textContent);
  assert.notEqual(first, second);
  const tip = await p.$eval('#tip', (t) => ({ hidden: t.hidden, text: t.textContent }));
  assert.equal(tip.hidden, false);
  assert.ok(tip.text.includes(second), tip.text);
  // The tree opens and closes with the arrow keys.
  await selectTab(p, 'tree');
  await p.focus('#tree-view');
  const before = (await treeRows(p)).length;
  await p.keyboard.press('ArrowDown');
  await p.keyboard.press('ArrowRight');
  await frames(p);
  const opened = await treeRows(p);
  assert.ok(opened.length > before, 'ArrowRight opens the query');
  assert.equal(opened[2].kind, 'suggestion');
  await p.keyboard.press('ArrowLeft');
  await frames(p);
  assert.equal((await treeRows(p)).length, before);
  assertClean(record);
  await p.close();
});

for (const filter of ['fur', 'FÜR', 'fuer', 'damen', 'ADI', 'nichts davon']) {
  test(`the filter "${filter}" narrows wheels, tree and table to exactly the matching suggestions`, async () => {
    const { page: p, record } = await openPage(browser, page(small, 'small'));
    await typeFilter(p, filter);
    const expected = smallUnique.filter((s) => matches(s.text, filter)).map((s) => s.text);
    assert.equal(await p.$eval('#count', (e) => e.textContent), `${expected.length} von ${smallUnique.length} Vorschlägen`);
    assert.deepEqual((await wheelLabels(p)).sort(), [...expected].sort());
    // A seed with nothing that matches is hidden.
    const seedsShown = await p.$$eval('.seed:not([hidden]) h2', (h) => h.map((e) => e.firstChild.textContent));
    assert.deepEqual(seedsShown, [...new Set(smallUnique.filter((s) => matches(s.text, filter)).map((s) => s.seed))]);
    await selectTab(p, 'table');
    assert.deepEqual((await tableTexts(p)).map((r) => r[0]), expected);
    await selectTab(p, 'tree');
    const rows = await treeRows(p);
    const shown = rows.filter((r) => r.kind === 'suggestion');
    for (const text of expected) assert.ok(shown.some((r) => r.label === text), `${text} in the tree`);
    // Every suggestion row matches, or is on the way to one that does.
    rows.forEach((r, k) => {
      if (r.kind !== 'suggestion' || matches(r.label, filter)) return;
      let j = k + 1;
      let leadsOn = false;
      for (; j < rows.length && rows[j].level > r.level; j++) if (matches(rows[j].label, filter)) leadsOn = true;
      assert.ok(leadsOn, `${r.label} leads to a match`);
    });
    if (filter === 'fur') {
      await selectTab(p, 'wheels');
      await shot(p, 'small-filter-fur', { fullPage: true });
    }
    assertClean(record);
    await p.close();
  });
}

async function downloadsOf(p, button) {
  const dir = fs.mkdtempSync(path.join(work, 'download-'));
  const session = await p.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
  await p.click(button);
  for (let k = 0; k < 100; k++) {
    const files = fs.readdirSync(dir).filter((f) => !f.endsWith('.crdownload'));
    if (files.length) return { name: files[0], bytes: fs.readFileSync(path.join(dir, files[0])) };
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no download');
}

test('copy and the downloads hold exactly the visible rows, in the table\'s order', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  await typeFilter(p, 'absatz');
  await selectTab(p, 'table');
  await p.click('#table-grid [data-col="0"]');
  await frames(p);
  const visible = await tableTexts(p);
  assert.deepEqual(visible.map((r) => r[0]),
    ['rote schuhe absatz', 'rote schuhe damen absatz', 'rote schuhe mit absatz']);

  const csv = await downloadsOf(p, '#download-csv');
  assert.equal(csv.name, 'keyword-karte.csv');
  assert.deepEqual([...csv.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lines = csv.bytes.toString('utf8').slice(1).split('\r\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines[0], 'Vorschlag,Seed,Gruppe,Modifikator,Ebene,"Bester Rang",Anzahl');
  assert.deepEqual(lines.slice(1), visible.map((r) => r.map((v) => (/[ ",]/.test(v) ? `"${v}"` : v)).join(',')));

  const jsonl = await downloadsOf(p, '#download-jsonl');
  assert.equal(jsonl.name, 'keyword-karte.jsonl');
  const objects = jsonl.bytes.toString('utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(objects.map((o) => o.suggestion), visible.map((r) => r[0]));
  assert.deepEqual(objects[1], {
    suggestion: 'rote schuhe damen absatz', seed: 'rote schuhe', set: '', modifier: '', depth: 1,
    best_rank: 2, count: 1, paths: [['rote schuhe', 'rote schuhe damen', 'rote schuhe damen absatz']],
  });

  const origin = 'file://';
  await browser.defaultBrowserContext().overridePermissions(origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']).catch(() => {});
  await p.click('#copy');
  await p.waitForFunction(() => document.getElementById('notice').textContent !== '');
  assert.equal(await p.$eval('#notice', (e) => e.textContent), '3 Vorschläge kopiert');
  const copied = await p.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, visible.map((r) => r[0] + '\n').join(''));
  assertClean(record);
  await p.close();
});

test('the table sorts by every column, both ways', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  await selectTab(p, 'table');
  const order = (rows, c, numeric) => rows.map((r) => (numeric ? Number(r[c]) : r[c]));
  for (let c = 0; c < 7; c++) {
    const numeric = c >= 4;
    for (let click = 0; click < 2; click++) {
      await p.click(`#table-grid [data-col="${c}"]`);
      await frames(p);
      const rows = await tableTexts(p);
      const sort = await p.$eval(`#table-grid [data-col="${c}"]`, (b) => b.parentElement.getAttribute('aria-sort'));
      const values = order(rows, c, numeric);
      const collator = new Intl.Collator('de', { sensitivity: 'base', numeric: true });
      for (let k = 1; k < values.length; k++) {
        const cmp = numeric ? values[k - 1] - values[k] : collator.compare(values[k - 1], values[k]);
        if (sort === 'ascending') assert.ok(cmp <= 0, `column ${c} ascending at ${k}`);
        else assert.ok(cmp >= 0, `column ${c} descending at ${k}`);
      }
    }
  }
  await shot(p, 'small-table');
  assertClean(record);
  await p.close();
});

test('hostile texts show as text, and nothing of them runs or loads', async () => {
  const file = path.join(fixtures, 'hostile.jsonl');
  const { page: p, record } = await openPage(browser, page(file, 'hostile'));
  const unique = uniqueSuggestions(file).map((s) => s.text);
  const labels = await wheelLabels(p);
  assert.deepEqual([...labels].sort(), [...unique].sort());
  const seed = '<b>seed</b> & "co"';
  assert.equal(await p.title(), 'Keyword-Karte: ' + seed);
  assert.equal(await p.$eval('.seed h2', (h) => h.firstChild.textContent), seed);
  assert.equal(await p.$eval('.hub-text', (t) => Array.from(t.children).map((s) => s.textContent).join(' ')), seed);
  await selectTab(p, 'table');
  const table = await tableTexts(p);
  assert.deepEqual(table.map((r) => r[0]), unique);
  // After an empty suggestion the ranks keep their places; an unknown set keeps its name.
  assert.deepEqual(table.find((r) => r[0] === '\u0001marke x').slice(2), ['brands', '\u0001', '0', '2', '1']);
  assert.deepEqual(table.find((r) => r[0] === '<b>seed</b> & "co" weiter').slice(5), ['4', '1']);
  await selectTab(p, 'tree');
  await p.focus('#tree-view');
  await p.keyboard.press('ArrowDown');
  await p.keyboard.press('ArrowRight');
  await frames(p);
  const tree = await treeRows(p);
  assert.ok(tree.some((r) => r.label === '</svg><script>alert(1)</script>'));
  await selectTab(p, 'wheels');
  await shot(p, 'hostile', { fullPage: true });
  const markup = await p.evaluate(() => ({
    scripts: document.querySelectorAll('script').length,
    styles: document.querySelectorAll('style').length,
    foreign: document.querySelectorAll('img, iframe, object, embed, link, a[href^="http"], b, i').length,
    handlers: Array.from(document.querySelectorAll('*')).filter((e) => Array.from(e.attributes).some((a) => a.name.startsWith('on'))).length,
    shown: getComputedStyle(document.body).display,
  }));
  assert.deepEqual(markup, { scripts: 2, styles: 1, foreign: 0, handlers: 0, shown: 'block' });
  assertClean(record);
  // The downloaded csv keeps formulas as text.
  const csv = await downloadsOf(p, '#download-csv');
  const text = csv.bytes.toString('utf8');
  assert.ok(text.includes(`"'=HYPERLINK(""http://example.invalid"")"`), text);
  assert.ok(text.includes(`,'+1+1,`) || text.includes(`\r\n'+1+1,`), text);
  await p.close();
});

test('a real run with --format html: no error, no request but the file, every suggestion as text', async () => {
  const run = pageOfARun('run');
  const { page: p, record } = await openPage(browser, run.file, { viewport: { width: 1280, height: 1500 } });
  await drawWheels(p);
  await shot(p, 'run', { fullPage: false });
  const seeds = await p.$$eval('.seed h2', (h) => h.map((e) => e.firstChild.textContent));
  assert.deepEqual(seeds, ['rote schuhe', 'wanderschuhe']);
  const labels = new Set(await wheelLabels(p));
  await selectTab(p, 'table');
  const table = new Set((await tableTexts(p)).map((r) => r[0]));
  for (const text of run.texts) {
    assert.ok(labels.has(text), `wheel: ${text}`);
    assert.ok(table.has(text), `table: ${text}`);
  }
  assert.equal(table.size, run.texts.length);
  assertClean(record);
  await p.close();
});

test('a table saved by the window\'s CSV code makes a map through --from', async () => {
  const exported = path.join(work, 'window-export.csv');
  execFileSync(mapRun, ['export', exported], { stdio: 'inherit' });
  const { page: p, record } = await openPage(browser, page(exported, 'window-export'));
  const seeds = await p.$$eval('.seed h2', (h) => h.map((e) => e.firstChild.textContent));
  assert.deepEqual(seeds, ['monitor 24', 'kaffeemühle', 'größe schuhe']);
  const labels = new Set(await wheelLabels(p));
  await selectTab(p, 'table');
  const table = (await tableTexts(p)).map((r) => r[0]);
  const expected = ['monitor 24 zoll', 'monitor 24" gebraucht, günstig', '=1+1 monitor', 'kaffeemühle elektrisch',
    'kaffeemühle hand', 'kaffeemühle test', 'größe schuhe tabelle', 'größe schuhe kinder'];
  assert.deepEqual([...table].sort(), [...expected].sort());
  for (const text of expected) assert.ok(labels.has(text), `wheel: ${text}`);
  assertClean(record);
  await p.close();
});

test('the window\'s CSV export (Windows-1252, CR LF, the empty last row) makes a map', async () => {
  const { page: p, record } = await openPage(browser, page(path.join(fixtures, 'export.csv'), 'export'));
  const seeds = await p.$$eval('.seed h2', (h) => h.map((e) => e.firstChild.textContent));
  assert.deepEqual(seeds, ['monitor 24', 'kaffeemühle', 'größe schuhe']);
  const labels = await wheelLabels(p);
  assert.ok(labels.includes('monitor 24" gebraucht, günstig'));
  await selectTab(p, 'table');
  const rows = await tableTexts(p);
  assert.deepEqual(rows.find((r) => r[0] === 'kaffeemühle elektrisch').slice(1), ['kaffeemühle', 'Direkt', '', '0', '1', '2']);
  assert.equal(rows.length, 9);
  await selectTab(p, 'wheels');
  await shot(p, 'export', { fullPage: true });
  assertClean(record);
  await p.close();
});

test('with -l EN the page speaks English', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small-en', true));
  assert.equal(await p.$eval('html', (h) => h.lang), 'en');
  assert.deepEqual(await p.$$eval('[role="tab"]', (t) => t.map((e) => e.textContent)), ['Wheels', 'Tree', 'Table']);
  assert.match(await p.$eval('.groups', (g) => g.textContent), /Direct 4.*Questions 4.*Prepositions 5.*Comparisons 1.*Alphabet 5.*Further levels 4/);
  await typeFilter(p, 'fur');
  assert.equal(await p.$eval('#count', (e) => e.textContent), '5 of 29 suggestions');
  assertClean(record);
  await p.close();
});

test('in print every seed lists its groups', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  await p.emulateMediaType('print');
  await p.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  const printed = await p.$eval('#print', (e) => ({
    shown: getComputedStyle(e).display,
    seeds: Array.from(e.querySelectorAll('h2')).map((h) => h.textContent),
    groups: Array.from(e.querySelectorAll('h3')).map((h) => h.textContent),
    items: Array.from(e.querySelectorAll('li')).map((l) => l.textContent),
  }));
  assert.equal(printed.shown, 'block');
  assert.deepEqual(printed.seeds, ['rote schuhe', 'wanderschuhe']);
  assert.deepEqual(printed.groups, ['Direkt', 'Fragen', 'Präpositionen', 'Vergleiche', 'Alphabet', 'weitere Ebenen', 'Direkt', 'Präpositionen']);
  assert.deepEqual([...printed.items].sort(), smallUnique.map((s) => s.text).sort());
  assert.equal(await p.$eval('.bar', (e) => getComputedStyle(e).display), 'none');
  await shot(p, 'small-print', { fullPage: true });
  assertClean(record);
  await p.close();
});

test('light and dark follow the system', async () => {
  const { page: p, record } = await openPage(browser, page(small, 'small'));
  const background = () => p.$eval('body', (b) => getComputedStyle(b).backgroundColor);
  await p.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
  assert.equal(await background(), 'rgb(255, 255, 255)');
  await p.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  assert.equal(await background(), 'rgb(21, 24, 30)');
  await drawWheels(p);
  await shot(p, 'small-dark');
  assertClean(record);
  await p.close();
});

test('a large map draws only what is in view and still reaches every row', async () => {
  const input = path.join(work, 'large.jsonl');
  writeLarge(input, 200, 25);
  const { page: p, record } = await openPage(browser, page(input, 'large'));
  await frames(p);
  const drawn = await p.$$eval('.wheel svg', (s) => s.length);
  assert.ok(drawn >= 1 && drawn < 5, `${drawn} wheels drawn`);
  assert.ok(await p.$$eval('text.lab', (t) => t.length) <= 5 * 160);
  await shot(p, 'large');
  await selectTab(p, 'table');
  assert.ok(await p.$$eval('#table-view .vrow', (r) => r.length) < 100);
  await p.$eval('#table-view', (h) => { h.scrollTop = h.scrollHeight; });
  await frames(p);
  const last = await p.$$eval('#table-view .vrow', (r) => r[r.length - 1].firstChild.textContent);
  assert.equal(last, uniqueSuggestions(input).at(-1).text);
  await typeFilter(p, 'grosse 19');
  const expected = uniqueSuggestions(input).filter((s) => matches(s.text, 'grosse 19')).length;
  assert.equal(await p.$eval('#count', (e) => e.textContent), `${expected} von 5.000 Vorschlägen`);
  assert.equal((await tableTexts(p)).length, expected);
  await shot(p, 'large-table');
  assertClean(record);
  await p.close();
});
