// Renders a Kelvadin run page in headless Chromium (the system's, over the DevTools protocol)
// and prints what the browser laid out, one fact a line, tab-separated, for a test to compare:
//   section  ID  NICKNAME  VISIBLE  WIDTHxHEIGHT
//   display  ID  SHOWN-CELLS  VISIBLE        (the pager's display, or "not confirmed" text)
//   cut      ID  CUT-CELLS    VISIBLE        (cells past the display, greyed)
//   tone     ID  heard|lost  DIGIT  VISIBLE  REASON  X   (X: left edge on the page, px)
//   span     ID  KIND  VISIBLE  X  WIDTH         (off_hook, ringing, wait, delay, ...)
//   ready    ID  X                               (where the centre became ready)
//   summary  ROWS
//   heading  STARTED  GROUP-FILE  LINE  EXIT-STATUS   (the run's line under the title)
//   first    ID                              (the first section of the page, "attention")
//   attention  NICKNAME  FIX  VISIBLE        (a nickname not paged whole, in the page's order)
//   runfix   TEXT                            (a change for the whole run, said once)
//   font     ID  FAMILY  GLYPHS              (the fonts Chromium drew a display's text with)
//   request  URL                             (anything the page asked for besides itself)
// Usage: node check_page.mjs PAGE.html SCREENSHOT.png [WIDTH] [HEIGHT]
// A screenshot of the whole page goes to SCREENSHOT.png (only the top WIDTHxHEIGHT when
// HEIGHT is given). Ends by itself after 60 s.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const [pagePath, shotPath, widthArg, heightArg] = process.argv.slice(2);
if (!pagePath || !shotPath) {
  console.error('usage: node check_page.mjs PAGE.html SCREENSHOT.png [WIDTH] [HEIGHT]');
  process.exit(2);
}
const width = Number(widthArg || 1000);
const clipHeight = heightArg ? Number(heightArg) : 0;
const browserPath = process.env.KVD_CHROMIUM || '/usr/bin/chromium';

const deadline = setTimeout(() => {
  console.error('check_page: no answer from the browser within 60 s');
  process.exit(3);
}, 60000);

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kvd-chromium-'));
const args = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  `--user-data-dir=${profile}`,
];
// Chromium's sandbox refuses to start as root; as any other user it stays on.
if (process.getuid && process.getuid() === 0) {
  args.push('--no-sandbox');
}

const out = [];
const line = (...fields) => out.push(fields.join('\t'));

const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  args,
  userDataDir: profile,
  // Only the flags above: puppeteer's own defaults would add more.
  ignoreDefaultArgs: true,
  pipe: true,
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width, height: 800, deviceScaleFactor: 1 });
  const url = pathToFileURL(path.resolve(pagePath)).href;
  // Every request is seen and none but the page itself goes anywhere.
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url() === url) {
      request.continue();
      return;
    }
    line('request', request.url());
    request.abort();
  });
  await page.goto(url, { waitUntil: 'load', timeout: 30000 });
  await page.evaluate(() => document.fonts.ready);

  const facts = await page.evaluate(() => {
    const seen = (el) => {
      const box = el.getBoundingClientRect();
      const visible =
        box.width > 0 &&
        box.height > 0 &&
        el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
      return {
        visible: visible ? 1 : 0,
        box: `${Math.round(box.width)}x${Math.round(box.height)}`,
        x: box.left.toFixed(1),
        width: box.width.toFixed(1),
      };
    };
    const cells = (el, selector) =>
      Array.from(el.querySelectorAll(selector))
        .map((c) => c.textContent)
        .join('');
    const result = { sections: [], summaryRows: 0 };
    for (const s of document.querySelectorAll('section.nickname')) {
      const entry = { id: s.id, nickname: s.dataset.nickname || '', ...seen(s) };
      const display = s.querySelector('.display');
      if (display) {
        const shown = display.querySelector('.shown') || display;
        entry.display = { text: cells(shown, '.cell') || shown.textContent.trim(), ...seen(shown) };
        const cut = display.querySelector('.cut');
        if (cut) {
          entry.cut = { text: cells(cut, '.cell'), ...seen(cut) };
        }
      }
      entry.tones = Array.from(s.querySelectorAll('.tone')).map((t) => ({
        kind: t.classList.contains('lost') ? 'lost' : 'heard',
        digit: t.dataset.digit || '',
        reason: t.dataset.reason || '',
        ...seen(t),
      }));
      entry.spans = Array.from(s.querySelectorAll('g.span')).map((g) => ({
        kind: g.classList[1],
        ...seen(g.querySelector('rect')),
      }));
      entry.ready = Array.from(s.querySelectorAll('g.ready line')).map((l) => seen(l).x);
      result.sections.push(entry);
    }
    result.summaryRows = document.querySelectorAll('#summary tbody tr').length;
    const text = (selector) => {
      const el = document.querySelector(selector);
      return el ? el.textContent.trim() : '';
    };
    result.heading = [
      text('#heading .started'),
      text('#heading .group'),
      text('#heading .line'),
      document.querySelector('#heading .status')?.dataset.status ?? '',
    ];
    result.first = document.querySelector('body > section')?.id ?? '';
    result.attention = Array.from(document.querySelectorAll('#attention li')).map((li) => ({
      nickname: li.dataset.nickname || '',
      fix: (li.querySelector('.fix')?.textContent ?? '').replace(/^fix: /, ''),
      visible: seen(li).visible,
    }));
    result.runFixes = Array.from(document.querySelectorAll('#attention .run-fix')).map((p) =>
      p.textContent.trim(),
    );
    return result;
  });

  for (const s of facts.sections) {
    line('section', s.id, s.nickname, s.visible, s.box);
    if (s.display) {
      line('display', s.id, s.display.text, s.display.visible);
    }
    if (s.cut) {
      line('cut', s.id, s.cut.text, s.cut.visible);
    }
    for (const t of s.tones) {
      line('tone', s.id, t.kind, t.digit, t.visible, t.reason, t.x);
    }
    for (const span of s.spans) {
      line('span', s.id, span.kind, span.visible, span.x, span.width);
    }
    for (const x of s.ready) {
      line('ready', s.id, x);
    }
  }
  line('summary', facts.summaryRows);
  line('heading', ...facts.heading);
  line('first', facts.first);
  for (const a of facts.attention) {
    line('attention', a.nickname, a.fix, a.visible);
  }
  for (const f of facts.runFixes) {
    line('runfix', f);
  }

  // Which fonts drew each display: the protocol's platform-fonts query on its text.
  const cdp = await page.createCDPSession();
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  for (const section of facts.sections) {
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', {
      nodeId: root.nodeId,
      selector: `section#${section.id} .display .shown .cell`,
    });
    const glyphs = new Map();
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      for (const f of fonts) {
        glyphs.set(f.familyName, (glyphs.get(f.familyName) || 0) + f.glyphCount);
      }
    }
    for (const [family, count] of glyphs) {
      line('font', section.id, family, count);
    }
  }

  const shot = clipHeight
    ? { path: shotPath, clip: { x: 0, y: 0, width, height: clipHeight } }
    : { path: shotPath, fullPage: true };
  await page.screenshot(shot);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
  clearTimeout(deadline);
}
console.log(out.join('\n'));
