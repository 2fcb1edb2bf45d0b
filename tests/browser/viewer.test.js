// The --html step viewer in headless Chromium: pages that the built paging
// writes load with no console error and no request but their own file, their
// grids hold what `paging -o json --steps` reports for the same run, the
// controls and keys move the highlighted column and the sentences, trace text
// cannot inject markup, and a run past the size limit is refused.
//
// node viewer.test.js PAGING ARTIFACTS: PAGING is the program, ARTIFACTS a
// folder for the pages and the screenshots. Exits 77 (skipped) when Chromium
// cannot start, 1 when a check fails.
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const SKIP = 77;
const [pagingPath, artifacts] = process.argv.slice(2);
if (!pagingPath || !artifacts) {
  console.error('usage: node viewer.test.js PAGING ARTIFACTS');
  process.exit(2);
}

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  console.error('puppeteer-core is missing: run npm ci in tests/browser (scripts/deps.sh does): ' + e.message);
  process.exit(1);
}

const TEXTBOOK = '7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1'.split(' ');
const BELADY_WRITES = '1 2w 3 4 1 2 5w 1 2 3 4 5'.split(' ');

let passed = 0;
let failed = 0;

function check(ok, what) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log('FAILED: ' + what);
  }
}

function equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  check(a === e, what + ': got ' + a + ', expected ' + e);
}

// Runs paging with args (an argv, no shell); returns {status, out, err}.
function paging(args) {
  const r = childProcess.spawnSync(pagingPath, ['-q', ...args], { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (r.error) {
    throw r.error;
  }
  return { status: r.status, out: r.stdout, err: r.stderr };
}

// Writes the page of args to ARTIFACTS/name.html; returns its path and the
// json step tables of the same run.
function pageOf(name, args) {
  const file = path.join(artifacts, name + '.html');
  const html = paging([...args, '--html', file]);
  if (html.status !== 0) {
    throw new Error('paging ' + args.join(' ') + ' --html: ' + html.err);
  }
  const json = paging([...args, '-o', 'json', '--steps', '--no-provenance']);
  if (json.status !== 0) {
    throw new Error('paging ' + args.join(' ') + ' -o json: ' + json.err);
  }
  return { file, doc: JSON.parse(json.out) };
}

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) {
      // not in this folder
    }
  }
  return null;
}

async function launch(profile) {
  const executablePath = chromiumPath();
  if (!executablePath) {
    console.log('skipped: chromium is not on PATH (scripts/deps.sh installs it)');
    process.exit(SKIP);
  }
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'];
  if (typeof process.getuid === 'function' && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  try {
    return await puppeteer.launch({ executablePath, headless: true, userDataDir: profile, args, timeout: 30000 });
  } catch (e) {
    console.log('skipped: chromium cannot start: ' + e.message.split('\n')[0]);
    process.exit(SKIP);
  }
}

// Opens file at 1024x768, every request but the file's own failed and
// recorded, every console error, page error and dialog recorded.
async function open(browser, file) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1024, height: 768 });
  const url = pathToFileURL(file).href;
  const trouble = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn') {
      trouble.push('console ' + m.type() + ': ' + m.text());
    }
  });
  page.on('pageerror', (e) => trouble.push('page error: ' + e.message));
  page.on('dialog', async (d) => {
    trouble.push('dialog: ' + d.message());
    await d.dismiss();
  });
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (r.url() === url) {
      r.continue();
    } else {
      trouble.push('request: ' + r.url());
      r.abort();
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  return { page, trouble };
}

// What every grid of the page shows, column by column.
function readGrids(page) {
  return page.$$eval('section.grid', (sections) => sections.map((section) => ({
    policy: section.dataset.policy,
    frames: section.dataset.frames,
    columns: Array.from(section.querySelectorAll('.body > .c:not(.lab)'), (c) => ({
      step: c.querySelector('.n').textContent,
      ref: c.querySelector('.r').textContent,
      frames: Array.from(c.querySelectorAll('.fc'), (f) => f.querySelector('.p').textContent),
      dirty: Array.from(c.querySelectorAll('.fc'), (f) => f.classList.contains('d')),
      bits: Array.from(c.querySelectorAll('.fc'), (f) => (f.querySelector('.b') || { textContent: null }).textContent),
      fault: c.querySelector('.x').textContent,
      out: Array.from(c.querySelectorAll('.o'), (o) => o.textContent + (o.classList.contains('wb') ? '*' : ''))
        .filter((t) => t !== ''),
      crossed: c.querySelectorAll('.o s').length,
      cleaned: Array.from(c.querySelectorAll('.k'), (k) => k.textContent).filter((t) => t !== '')
    }))
  })));
}

// The grids as the json step tables say they should be.
function expectedGrids(doc, stringKeys) {
  const name = (p) => (p === null ? '' : String(p));
  return doc.steps.map((table) => ({
    policy: table.policy,
    frames: table.frames === null ? '' : String(table.frames),
    columns: table.steps.map((s) => {
      const out = [];
      if (s.victim !== null) {
        out.push(name(s.victim) + (s.writeback ? '*' : ''));
      }
      for (const r of s.released || []) {
        out.push(name(r.page) + (r.writeback ? '*' : ''));
      }
      return {
        step: String(s.step),
        ref: name(s.page) + (s.access === 'w' ? (stringKeys ? ' w' : 'w') : ''),
        frames: s.frames.map(name),
        dirty: s.dirty.map((d) => d === true),
        bits: (s.bits || s.frames.map(() => null)).map((b) => (b === null ? null
          : Object.values(b).map((v) => (v === true ? 1 : v === false ? 0 : v)).join(':'))),
        fault: s.result === 'fault' ? 'F' : '',
        out,
        crossed: out.length,
        cleaned: (s.cleaned || []).map(name)
      };
    })
  }));
}

// A variable allocation's grid has rows only up to the highest frame used:
// the json's columns past them are always empty.
function trimToRows(expected, actual) {
  expected.forEach((grid, g) => {
    if (grid.frames !== '' || !actual[g]) {
      return;
    }
    const rows = actual[g].columns.length ? actual[g].columns[0].frames.length : 0;
    for (const c of grid.columns) {
      for (const key of ['frames', 'dirty', 'bits']) {
        check(c[key].slice(rows).every((v) => v === '' || v === false || v === null),
          grid.policy + ' step ' + c.step + ': a frame past the grid\'s rows is in use');
        c[key] = c[key].slice(0, rows);
      }
    }
  });
}

function compareGrids(actual, expected, what) {
  equal(actual.length, expected.length, what + ': grids');
  for (let g = 0; g < Math.min(actual.length, expected.length); g++) {
    const a = actual[g];
    const e = expected[g];
    equal([a.policy, a.frames], [e.policy, e.frames], what + ': grid ' + g);
    equal(a.columns.length, e.columns.length, what + ': ' + e.policy + ' columns');
    for (let i = 0; i < Math.min(a.columns.length, e.columns.length); i++) {
      equal(a.columns[i], e.columns[i], what + ': ' + e.policy + ' with ' + e.frames + ' frames, step ' + (i + 1));
    }
  }
}

// The step the page shows: the highlighted column of every grid (0 for
// none), the number field, the position line and every sentence.
function shown(page) {
  return page.evaluate(() => {
    const grids = Array.from(document.querySelectorAll('section.grid'));
    return {
      columns: grids.map((g) => {
        const all = Array.from(g.querySelectorAll('.body > .c:not(.lab)'));
        const current = all.filter((c) => c.classList.contains('cur'));
        return current.length === 1 ? all.indexOf(current[0]) + 1 : current.length === 0 ? 0 : -current.length;
      }),
      field: document.getElementById('jump').value,
      position: document.getElementById('position').textContent,
      explain: grids.map((g) => g.querySelector('.explain').textContent),
      play: document.getElementById('play').textContent
    };
  });
}

// Whether the frames of the first grid show up to step shown (and no
// further), and whether the totals (the heading's counts, the summary) show.
async function expectHidden(page, shownUpTo, totals, what) {
  const seen = await page.evaluate(() => {
    const section = document.querySelector('section.grid');
    return {
      columns: Array.from(section.querySelectorAll('.body > .c:not(.lab)'),
        (c) => getComputedStyle(c.querySelector('.fc')).visibility === 'visible' &&
          getComputedStyle(c.querySelector('.x')).visibility === 'visible' &&
          getComputedStyle(c.querySelector('.r')).visibility === 'visible'),
      references: Array.from(section.querySelectorAll('.body > .c:not(.lab) .r'),
        (r) => getComputedStyle(r).visibility === 'visible').every((v) => v),
      totals: getComputedStyle(section.querySelector('h2 .total')).visibility === 'visible' &&
        getComputedStyle(document.getElementById('summary')).visibility === 'visible'
    };
  });
  equal(seen, { columns: seen.columns.map((_, i) => i < shownUpTo), references: true, totals },
    what + ': results shown up to step ' + shownUpTo);
}

async function expectStep(page, step, what) {
  const s = await shown(page);
  equal(s.columns, s.columns.map(() => step), what + ': highlighted column');
  equal(s.field, String(step), what + ': step field');
  check(s.position.startsWith('step ' + step + ' of '), what + ': position reads ' + s.position);
  for (const sentence of s.explain) {
    check(step === 0 ? sentence === 'Before the first reference.' : sentence.startsWith('Step ' + step + ': '),
      what + ': sentence "' + sentence + '"');
  }
  return s;
}

// The textbook string under FIFO, LRU and OPT: cells, sentences, every
// control and key, the screenshot.
async function textbookPage(browser) {
  const { file, doc } = pageOf('textbook', ['-f', '3', '-p', 'fifo,lru,opt', ...TEXTBOOK]);
  const { page, trouble } = await open(browser, file);
  compareGrids(await readGrids(page), expectedGrids(doc, false), 'textbook');
  await expectStep(page, 0, 'at load');
  // At 1024x768 the 20 references fit beside the row labels: nothing to scroll.
  const fit = await page.evaluate(() => {
    const grids = document.getElementById('grids');
    const columns = document.querySelectorAll('section.grid .body > .c:not(.lab)');
    return {
      scrolls: grids.scrollWidth > grids.clientWidth,
      lastInView: columns[19].getBoundingClientRect().right <= grids.getBoundingClientRect().right + 1
    };
  });
  equal(fit, { scrolls: false, lastInView: true }, 'the textbook string fits at 1024x768');
  await expectHidden(page, 0, false, 'at load');

  for (let k = 0; k < 4; k++) {
    await page.click('#forward');
  }
  let s = await expectStep(page, 4, 'Forward clicked 4 times');
  await expectHidden(page, 4, false, 'step 4');
  await page.click('#all');
  await expectHidden(page, 20, true, 'Show all clicked');
  await page.keyboard.press('a');
  await expectHidden(page, 4, false, 'A pressed: only the steps reached again');
  equal(s.explain[0], 'Step 4: page 2 faults; frames full; FIFO evicts 7, loaded at step 1 (the oldest)',
    'FIFO\'s sentence on step 4');
  await page.click('#back');
  await expectStep(page, 3, 'Back clicked');
  await page.click('#last');
  await expectStep(page, 20, 'Last clicked');
  await expectHidden(page, 20, true, 'Last clicked');
  await page.click('#forward');
  await expectStep(page, 20, 'Forward past the last step');
  await page.click('#first');
  await expectStep(page, 0, 'First clicked');
  await page.click('#back');
  await expectStep(page, 0, 'Back before the first step');

  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await expectStep(page, 2, 'Right pressed twice');
  await page.keyboard.press('ArrowLeft');
  await expectStep(page, 1, 'Left pressed');
  await page.keyboard.press('End');
  await expectStep(page, 20, 'End pressed');
  await page.keyboard.press('Home');
  await expectStep(page, 0, 'Home pressed');
  await page.keyboard.type('14');
  await page.keyboard.press('Enter');
  s = await expectStep(page, 14, '14 then Enter');
  equal(s.explain[1], 'Step 14: page 1 faults; frames full; LRU evicts 0, last used at step 11',
    'LRU\'s sentence on step 14');
  await page.keyboard.type('99');
  await page.keyboard.press('Enter');
  await expectStep(page, 20, 'a step past the last one');
  await page.keyboard.press('ArrowLeft');
  await expectStep(page, 19, 'Left after a jump');

  // Play runs to the end and stops; Space pauses and plays.
  await page.select('#speed', '400');
  await page.keyboard.press('Home');
  await page.keyboard.press(' ');
  await page.waitForFunction(() => Number(document.getElementById('jump').value) >= 2, { timeout: 10000 });
  await page.keyboard.press(' ');
  const paused = await shown(page);
  check(paused.play === 'Play', 'Space pauses: the button reads ' + paused.play);
  await new Promise((done) => setTimeout(done, 900));
  equal((await shown(page)).field, paused.field, 'no step while paused');
  await page.keyboard.type('17');
  await page.keyboard.press('Enter');
  await page.click('#play');
  check((await shown(page)).play === 'Pause', 'Play clicked: the button reads Pause');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Play', { timeout: 10000 });
  await expectStep(page, 20, 'played to the end');

  // Space on a focused button acts once, not also as its click.
  await page.keyboard.press('Home');
  await page.focus('#forward');
  await page.keyboard.press(' ');
  await page.keyboard.press(' ');
  await page.evaluate(() => document.activeElement.blur());
  s = await shown(page);
  check(s.play === 'Play', 'Space twice on a focused button leaves play off');

  await page.keyboard.type('7');
  await page.keyboard.press('Enter');
  await expectStep(page, 7, 'before the screenshot');
  await page.screenshot({ path: path.join(artifacts, 'viewer.png') });
  await page.emulateMediaType('print');
  const print = await page.evaluate(() => ({
    controls: getComputedStyle(document.getElementById('controls')).display,
    overflow: getComputedStyle(document.getElementById('grids')).overflowX,
    width: document.getElementById('grids').scrollWidth <= document.documentElement.clientWidth
  }));
  equal(print, { controls: 'none', overflow: 'visible', width: true }, 'print: no controls, every column on the page');
  await page.screenshot({ path: path.join(artifacts, 'viewer-print.png'), fullPage: true });
  equal(trouble, [], 'textbook page: console errors and requests');
  await page.close();
}

// Writes, reference and modified bits, a working set, Belady's anomaly and
// the chart.
async function bitsPage(browser) {
  const { file, doc } = pageOf('bits', ['-f', '3,4', '-p', 'fifo,nru,aging,wsclock,ws(tau=4)', ...BELADY_WRITES]);
  const { page, trouble } = await open(browser, file);
  const actual = await readGrids(page);
  const expected = expectedGrids(doc, false);
  trimToRows(expected, actual);
  compareGrids(actual, expected, 'bits');
  const summary = await page.evaluate(() => ({
    anomalies: Array.from(document.querySelectorAll('td.anomaly'), (td) => td.textContent),
    sentences: Array.from(document.querySelectorAll('ul.anomalies li'), (li) => li.textContent),
    lines: document.querySelectorAll('#chart svg polyline').length,
    resident: document.querySelectorAll('#resident tbody tr').length
  }));
  equal(summary, {
    anomalies: ['10'],
    sentences: ['Belady\'s anomaly: fifo has 9 faults with 3 frames but 10 with 4 frames'],
    lines: 5,
    resident: 1
  }, 'summary: the anomaly marked, the chart (a dot for ws), the working set');
  await page.keyboard.press('End');
  await expectStep(page, 12, 'bits page at its end');
  equal(trouble, [], 'bits page: console errors and requests');
  await page.close();
}

// String keys and a file name that are markup: shown as text, nothing run
// or loaded.
async function hostilePage(browser) {
  const keys = ['</script><script>alert(1)</script>', '<img/src=x/onerror=alert(2)>', 'a&amp;b', '<!--', 'it\'s'];
  const trace = path.join(artifacts, 'trace<b>&amp;"x".txt');
  fs.writeFileSync(trace, [0, 1, 2, 3, 4, 0, 1, 4].map((k) => keys[k]).join('\n') + '\n');
  const { file, doc } = pageOf('hostile', ['--keys', 'string', '-f', '2', '-p', 'lru', '-t', trace]);
  const { page, trouble } = await open(browser, file);
  compareGrids(await readGrids(page), expectedGrids(doc, true), 'hostile keys');
  const dom = await page.evaluate(() => ({
    scripts: document.querySelectorAll('script').length,
    injected: document.querySelectorAll('img, b, main script').length,
    about: document.getElementById('about').textContent.split(':')[0]
  }));
  equal(dom, { scripts: 2, injected: 0, about: trace }, 'hostile keys: no markup from the trace');
  await page.keyboard.press('ArrowRight');
  const s = await expectStep(page, 1, 'hostile page stepped');
  check(s.explain[0].includes(keys[0]), 'the sentence names the key as text: ' + s.explain[0]);
  equal(trouble, [], 'hostile page: console errors and requests');
  await page.close();
}

// The longest trace a page takes: it loads, and End brings the last column
// into view.
async function largestPage(browser) {
  const { file } = pageOf('largest', ['-g', 'uniform:2000:50:3', '-f', '8', '-p', 'lru,clock']);
  const { page, trouble } = await open(browser, file);
  await page.keyboard.press('End');
  await expectStep(page, 2000, 'largest page at its end');
  const inView = await page.evaluate(() => {
    const box = document.getElementById('grids').getBoundingClientRect();
    const cell = document.querySelector('section.grid .c.cur').getBoundingClientRect();
    return cell.left >= box.left && cell.right <= box.right + 1;
  });
  check(inView, 'the last column is scrolled into view');
  await page.keyboard.type('1000');
  await page.keyboard.press('Enter');
  await expectStep(page, 1000, 'largest page at step 1000');
  equal(trouble, [], 'largest page: console errors and requests');
  await page.close();
}

function refusals() {
  const cases = [
    { args: ['-g', 'uniform:2001:10'], says: 'at most 2000 references, not 2001' },
    { args: ['-g', 'uniform:2000:10', '-p', 'all', '-f', '1-8'], says: 'at most 50000 grid cells' },
    { args: ['-f', '65', '1', '2'], says: 'at most 64 frame rows' }
  ];
  for (const c of cases) {
    const file = path.join(artifacts, 'refused.html');
    fs.rmSync(file, { force: true });
    const r = paging([...c.args, '--html', file]);
    equal(r.status, 2, c.args.join(' ') + ': exit status');
    check(r.err.includes(c.says) && r.err.includes('-o csv --steps'), c.args.join(' ') + ': message ' + r.err);
    check(!fs.existsSync(file), c.args.join(' ') + ': no page written');
  }
}

async function main() {
  fs.mkdirSync(artifacts, { recursive: true });
  refusals();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'paging-viewer-'));
  const browser = await launch(profile);
  try {
    await textbookPage(browser);
    await bitsPage(browser);
    await hostilePage(browser);
    await largestPage(browser);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : e);
  process.exit(1);
});
