// The keyword map in Chromium: how long a page takes until its first wheels are drawn and
// it takes input, how long a keystroke in the filter takes (wheels, tree or table
// narrowed and drawn), and the table's first sort. Prints "key value" lines.
// Usage: node bench_map_browser.mjs PAGE.html [ROUNDS]
import { launch, openPage } from '../../tests/map/browser/chromium.mjs';

const file = process.argv[2];
const rounds = Number(process.argv[3] || 3);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const browser = await launch();
const ready = [];
const interactive = [];
const keys = [];
const tabs = [];
const sorts = [];
try {
  // A first opening, not counted, so that the browser's own start is not in the figures.
  await (await openPage(browser, file)).page.close();
  for (let round = 0; round < rounds; round++) {
    const { page, record } = await openPage(browser, file);
    await page.waitForFunction(() => Number(document.documentElement.dataset.wheels || 0) >= 1);
    ready.push(Number(await page.evaluate(() => document.documentElement.dataset.firstWheelMs)));
    // Interactive: from the start of the navigation until a key typed once the first wheels
    // stand is answered, drawn and shown.
    const answer = await page.evaluate(async () => {
      const input = document.getElementById('filter');
      input.value = 's';
      input.dispatchEvent(new Event('input'));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now();
    });
    interactive.push(answer);
    // Keystrokes, one after the other, each measured until the frame after it is drawn.
    const typed = 'seed 1 schuhe b vorschlag 1';
    for (const view of ['wheels', 'tree', 'table']) {
      if (view !== 'wheels') {
        const t = await page.evaluate(async (name) => {
          const t0 = performance.now();
          document.getElementById('tab-' + name).click();
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return performance.now() - t0;
        }, view);
        tabs.push(t);
      }
      for (let k = 1; k <= typed.length; k++) {
        keys.push(await page.evaluate(async (text) => {
          const input = document.getElementById('filter');
          const t0 = performance.now();
          input.value = text;
          input.dispatchEvent(new Event('input'));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - t0;
        }, typed.slice(0, k)));
      }
      // Back to no filter: the widest case.
      keys.push(await page.evaluate(async () => {
        const input = document.getElementById('filter');
        const t0 = performance.now();
        input.value = '';
        input.dispatchEvent(new Event('input'));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;
      }));
    }
    sorts.push(await page.evaluate(async () => {
      const t0 = performance.now();
      document.querySelector('#table-grid [data-col="0"]').click();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return performance.now() - t0;
    }));
    if (record.errors.length || record.refused.length) throw new Error(JSON.stringify(record));
    await page.close();
  }
} finally {
  await browser.close();
}
console.log(`first_wheels_ms ${median(ready)}`);
console.log(`interactive_ms ${Math.round(median(interactive))}`);
console.log(`keystroke_median_ms ${median(keys).toFixed(1)}`);
console.log(`keystroke_max_ms ${Math.max(...keys).toFixed(1)}`);
console.log(`tab_max_ms ${Math.max(...tabs).toFixed(1)}`);
console.log(`first_sort_ms ${median(sorts).toFixed(1)}`);
