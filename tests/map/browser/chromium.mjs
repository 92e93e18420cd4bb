// Debian's Chromium, headless, driven through the DevTools protocol by puppeteer-core. No
// browser is ever downloaded: the one on the PATH is used, with a fresh empty profile, and
// every page records what it logs, what it requests and every dialog it opens.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
      if (found) return found;
    } catch {
      // not this name
    }
  }
  throw new Error('chromium is not on the PATH: bash scripts/install-deps.sh --test');
}

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'suchfalke-map-chromium-'));
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
    `--user-data-dir=${profile}`,
  ];
  // Chromium's sandbox needs user namespaces it does not get as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args,
    defaultViewport: { width: 1400, height: 1000 },
    // The profile given above is the browser's only one.
    ignoreDefaultArgs: ['--user-data-dir'],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page that lets only the file itself load and records everything else it tries.
export async function openPage(browser, file, { viewport } = {}) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  const url = 'file://' + path.resolve(file);
  const record = { url, errors: [], requests: [], refused: [], dialogs: [] };
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warn') record.errors.push(message.text());
  });
  page.on('pageerror', (error) => record.errors.push(String(error)));
  page.on('dialog', async (dialog) => {
    record.dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    record.requests.push(request.url());
    if (request.url() === url) request.continue();
    else {
      record.refused.push(request.url());
      request.abort('blockedbyclient');
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return { page, record };
}
