'use strict';
// The keyword map. Every text of the service or the input reaches the page through
// textContent or an attribute value, never as markup; the data block is JSON.
(() => {
  const data = JSON.parse(document.getElementById('map-data').textContent);
  const T = data.t;
  // Seeds: [text, [[sectorKey, [modifier...]]...]]. Queries: [seed, set, modifier, depth,
  // text, parent, [suggestion by rank...]], where a suggestion is its text the first time
  // (U+0001 and the rest when it goes on from the query, U+0002 and the text when the text
  // itself begins with one of the two), its number later, null for a rank without one.
  const Q = data.q;
  const S = []; // [text, seed, firstQuery, bestRank, count, asked]
  for (let q = 0; q < Q.length; q++) {
    const query = Q[q];
    const items = query[6];
    const list = [];
    for (let k = 0; k < items.length; k++) {
      let item = items[k];
      if (item === null) continue;
      if (typeof item === 'string') {
        const first = item.charCodeAt(0);
        const text = first === 1 ? query[4] + item.slice(1) : first === 2 ? item.slice(1) : item;
        item = S.length;
        S.push([text, query[0], q, k + 1, 1, -1]);
      } else {
        S[item][4]++;
        if (k + 1 < S[item][3]) S[item][3] = k + 1;
      }
      list.push(item, k + 1);
    }
    query[6] = list;
    const parent = query[5];
    if (parent >= 0 && S[parent][5] < 0) S[parent][5] = q;
  }
  const N = S.length;
  // Each suggestion sits on the spoke of the first query it came under.
  const SEEDS = data.seeds.map(([text, sectors]) => [text, sectors.map(([key, modifiers]) => [key, modifiers.map((m) => [m, []])])]);
  {
    const spokeOf = SEEDS.map((seed) => {
      const index = new Map();
      seed[1].forEach(([key, spokes], k) => spokes.forEach(([modifier], j) => index.set(key + '\u0000' + modifier, [k, j])));
      return index;
    });
    for (let s = 0; s < N; s++) {
      const q = Q[S[s][2]];
      const key = q[3] > 0 ? 'further' : q[1] === '' ? 'direct' : q[1];
      const at = spokeOf[q[0]].get(key + '\u0000' + (q[3] > 0 ? String(q[3]) : q[2]));
      if (at) SEEDS[q[0]][1][at[0]][1][at[1]][1].push(s);
    }
  }
  const SVGNS = 'http://www.w3.org/2000/svg';
  const WHEEL_LABELS = 160; // more would make the rim text too small to read
  const ROW = 26;
  const SECTOR_CLASS = { direct: 0, questions: 1, prepositions: 2, comparisons: 3, az: 4, custom: 5, further: 6 };
  const $ = (id) => document.getElementById(id);
  const collator = new Intl.Collator(data.lang, { sensitivity: 'base', numeric: true });
  const numberFormat = new Intl.NumberFormat(data.lang);

  const fmt = (text, ...args) => text.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)]));
  const num = (n) => numberFormat.format(n);
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  const svg = (tag, attrs) => {
    const e = document.createElementNS(SVGNS, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    return e;
  };
  const seedName = (i) => (SEEDS[i][0] === '' ? T.emptySeed : SEEDS[i][0]);
  const sectorOf = (q) => (Q[q][3] > 0 ? 'further' : Q[q][1] === '' ? 'direct' : Q[q][1]);
  const sectorName = (key) => T['set.' + key] || key;
  const sectorClass = (key) => 'c' + (key in SECTOR_CLASS ? SECTOR_CLASS[key] : 7);
  const spokeName = (key, modifier) => (key === 'further' ? fmt(T.level, modifier) : modifier);

  // ---- matching: case- and accent-blind, "fur" and "fuer" find "für", "strasse" "straße"
  const strip = (s) => s.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').replace(/ß/g, 'ss').replace(/\s+/g, ' ').trim();
  const digraphs = (s) => s.replace(/ae/g, 'a').replace(/oe/g, 'o').replace(/ue/g, 'u');
  const keys1 = new Array(N);
  const keys2 = new Array(N);
  let keysBuilt = 0;
  // The keys up to the given number, or all.
  function buildKeys(upTo = N) {
    for (; keysBuilt < upTo; keysBuilt++) {
      const k = strip(S[keysBuilt][0]);
      keys1[keysBuilt] = k;
      keys2[keysBuilt] = /ae|oe|ue/.test(k) ? digraphs(k) : k;
    }
  }
  // Made in slices while the user looks at the first wheels, so no keystroke waits long.
  function buildKeysLater() {
    if (keysBuilt >= N) return;
    buildKeys(Math.min(N, keysBuilt + 4000));
    setTimeout(buildKeysLater, 0);
  }
  let filterText = '';
  let match = new Uint8Array(N).fill(1);
  let matchCount = N;
  const seedMatches = new Int32Array(SEEDS.length);

  function computeMatch() {
    const q1 = strip(filterText);
    seedMatches.fill(0);
    if (q1 === '') {
      match.fill(1);
      matchCount = N;
    } else {
      buildKeys();
      const q2 = digraphs(q1);
      matchCount = 0;
      for (let i = 0; i < N; i++) {
        const m = keys1[i].includes(q1) || keys2[i].includes(q2);
        match[i] = m ? 1 : 0;
        if (m) matchCount++;
      }
    }
    for (let i = 0; i < N; i++) if (match[i]) seedMatches[S[i][1]]++;
  }

  // ---- paths: seed → query → ... → suggestion
  function chain(q) {
    const way = [];
    for (let at = q; at >= 0;) {
      const query = Q[at];
      way.unshift(query[4]);
      if (query[3] === 0 || query[5] < 0) {
        if (!(query[3] === 0 && query[4] === SEEDS[query[0]][0])) way.unshift(SEEDS[query[0]][0]);
        break;
      }
      at = S[query[5]][2];
    }
    return way;
  }
  let occurrences = null; // per suggestion: the queries it came under
  function pathsOf(s) {
    if (!occurrences) {
      occurrences = Array.from({ length: N }, () => []);
      for (let q = 0; q < Q.length; q++) {
        const list = Q[q][6];
        for (let k = 0; k < list.length; k += 2) occurrences[list[k]].push(q);
      }
    }
    return occurrences[s].map((q) => chain(q).concat(S[s][0]));
  }
  function pathText(s) {
    const paths = pathsOf(s);
    const shown = paths.slice(0, 5).map((p) => p.join(' \u2192 '));
    if (paths.length > 5) shown.push(fmt(T.morePaths, num(paths.length - 5)));
    return fmt(T.pathHead, num(S[s][4]), num(S[s][3])) + '\n' + shown.join('\n');
  }

  // ---- the tooltip that shows a suggestion's paths
  const tip = $('tip');
  function showTip(target, s) {
    tip.textContent = pathText(s);
    tip.hidden = false;
    const r = target.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    let x = Math.min(window.innerWidth - w - 8, Math.max(8, r.left));
    let y = r.bottom + 6;
    if (y + h > window.innerHeight - 8) y = Math.max(8, r.top - h - 6);
    tip.style.left = x + 'px';
    tip.style.top = y + 'px';
  }
  const hideTip = () => { tip.hidden = true; };

  // ---- wheels, drawn when they come near the viewport
  const wheelList = $('wheel-list');
  const seedIndex = $('seed-index');
  const seedSections = [];
  const seedLinks = [];
  const wheelState = []; // per seed: the filter it was drawn for, and whether it is in view
  let spokeOrder = null; // per seed, per sector, per spoke: suggestions by weight
  let wheelsDrawn = 0;

  function weightOrder(ids) {
    return ids.slice().sort((a, b) => S[b][4] - S[a][4] || S[a][3] - S[b][3] || a - b);
  }

  function buildWheelSections() {
    spokeOrder = SEEDS.map((seed) => seed[1].map((sector) => sector[1].map((spoke) => weightOrder(spoke[1]))));
    if (SEEDS.length === 0) {
      wheelList.append(el('p', 'legend', T.empty));
      return;
    }
    const fragment = document.createDocumentFragment();
    const links = el('div', 'links');
    for (let i = 0; i < SEEDS.length; i++) {
      const section = el('section', 'seed');
      section.id = 'seed-' + i;
      const h = el('h2', '', seedName(i));
      h.id = 'seed-' + i + '-h';
      section.setAttribute('aria-labelledby', h.id);
      const meta = el('span', 'meta');
      h.append(' ', meta);
      const wheel = el('div', 'wheel');
      wheel.dataset.seed = String(i);
      const size = estimateSize(i);
      wheel.style.minHeight = Math.min(1000, size) + 'px';
      if (size > 660) section.classList.add('wide');
      const groups = el('ul', 'groups');
      const more = el('p', 'more');
      section.append(h, groups, wheel, more);
      fragment.append(section);
      seedSections.push(section);
      wheelState.push({ drawn: null, visible: false });
      if (SEEDS.length > 1) {
        const a = el('a', '', seedName(i));
        a.href = '#seed-' + i;
        links.append(a);
        seedLinks.push(a);
      }
    }
    wheelList.append(fragment);
    // A long list of seeds stays folded until asked for.
    if (SEEDS.length > 24) {
      const details = el('details');
      details.append(el('summary', '', fmt(T.seedIndex, num(SEEDS.length))), links);
      seedIndex.append(details);
    } else {
      seedIndex.append(links);
    }
    const observer = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        const i = Number(entry.target.dataset.seed);
        wheelState[i].visible = entry.isIntersecting;
        if (entry.isIntersecting && wheelState[i].drawn !== filterText) drawWheel(i);
      }
    }, { rootMargin: '800px 0px' });
    for (const section of seedSections) observer.observe(section.querySelector('.wheel'));
  }

  // The size of a wheel before it is drawn, so that the page keeps its length.
  function estimateSize(i) {
    let total = 0;
    let spokes = 0;
    for (const sector of SEEDS[i][1]) for (const spoke of sector[1]) {
      total += spoke[1].length;
      spokes++;
    }
    const slots = Math.min(total, WHEEL_LABELS) + spokes;
    const r = Math.max(spokes > 1 ? 180 : 122, (15 * slots) / (2 * Math.PI));
    return 2 * (r + 150);
  }

  // The suggestions a wheel shows: each spoke's strongest first, in turns, up to the limit.
  function wheelContent(i) {
    const spokes = [];
    let total = 0;
    const sectors = SEEDS[i][1];
    for (let k = 0; k < sectors.length; k++) {
      for (let j = 0; j < sectors[k][1].length; j++) {
        const ids = spokeOrder[i][k][j].filter((s) => match[s]);
        if (ids.length === 0) continue;
        total += ids.length;
        spokes.push({ sector: k, key: sectors[k][0], modifier: sectors[k][1][j][0], ids, take: 0 });
      }
    }
    let budget = WHEEL_LABELS;
    for (let round = 0; budget > 0; round++) {
      let took = false;
      for (const spoke of spokes) {
        if (budget > 0 && spoke.ids.length > round) {
          spoke.take++;
          budget--;
          took = true;
        }
      }
      if (!took) break;
    }
    return { spokes, total };
  }

  const polar = (r, a) => [r * Math.sin(a), -r * Math.cos(a)];
  const round1 = (v) => Math.round(v * 10) / 10;
  const fontSize = (count) => (count >= 5 ? 15.5 : count >= 3 ? 14 : count === 2 ? 12.5 : 11);
  const fontWeight = (rank) => (rank === 1 ? 700 : rank <= 3 ? 600 : rank <= 6 ? 500 : 400);

  function arcPath(r0, r1, a0, a1) {
    const large = a1 - a0 > Math.PI ? 1 : 0;
    const [x0, y0] = polar(r1, a0);
    const [x1, y1] = polar(r1, a1);
    const [x2, y2] = polar(r0, a1);
    const [x3, y3] = polar(r0, a0);
    return `M${round1(x0)} ${round1(y0)}A${r1} ${r1} 0 ${large} 1 ${round1(x1)} ${round1(y1)}` +
      `L${round1(x2)} ${round1(y2)}A${r0} ${r0} 0 ${large} 0 ${round1(x3)} ${round1(y3)}Z`;
  }

  // Text along a radius, reading from the centre outwards and never upside down.
  function radialText(r, a, text, cls, size) {
    const [x, y] = polar(r, a);
    let deg = (a * 180) / Math.PI - 90;
    let anchor = 'start';
    if (a > Math.PI) {
      deg += 180;
      anchor = 'end';
    }
    const t = svg('text', {
      class: cls, 'font-size': size, 'text-anchor': anchor, 'dominant-baseline': 'central',
      transform: `translate(${round1(x)} ${round1(y)}) rotate(${round1(deg)})`,
    });
    t.textContent = text;
    return t;
  }

  function hubLines(text) {
    const words = text.split(/\s+/).filter((w) => w);
    const lines = [];
    let line = '';
    for (const w of words) {
      if (line && (line + ' ' + w).length > 16) {
        lines.push(line);
        line = w;
      } else line = line ? line + ' ' + w : w;
    }
    if (line || lines.length === 0) lines.push(line);
    if (lines.length > 4) return lines.slice(0, 3).concat(lines.slice(3).join(' '));
    return lines;
  }

  function drawWheel(i) {
    const section = seedSections[i];
    const host = section.querySelector('.wheel');
    const groups = section.querySelector('.groups');
    const more = section.querySelector('.more');
    wheelState[i].drawn = filterText;
    const { spokes, total } = wheelContent(i);
    const shown = spokes.reduce((n, s) => n + s.take, 0);
    const sectorCount = new Set(spokes.map((s) => s.sector)).size;
    const slots = Math.max(1, shown + 0.8 * (spokes.length - sectorCount) + 2 * sectorCount);
    const step = (2 * Math.PI) / slots;
    const rHub = 64;
    const rRingIn = 68;
    const rRingOut = 92;
    const shortName = (spoke) => {
      const text = spokeName(spoke.key, spoke.modifier);
      return text.length > 14 ? text.slice(0, 13) + '\u2026' : text;
    };
    const modWidth = Math.max(0, ...spokes.map((spoke) => shortName(spoke).length * 6));
    const rText = Math.max(rRingOut + 30 + (modWidth ? modWidth + 24 : 0), (15 * slots) / (2 * Math.PI));
    // The drawing's extent: the ring, and every label from its start to its estimated end.
    let minX = -rRingOut - 40;
    let maxX = rRingOut + 40;
    let minY = -rRingOut - 40;
    let maxY = rRingOut + 40;
    const extend = (r, a) => {
      const [x, y] = polar(r, a);
      minX = Math.min(minX, x);
      maxX = Math.max(maxX, x);
      minY = Math.min(minY, y);
      maxY = Math.max(maxY, y);
    };
    const root = svg('svg', { role: 'group', 'aria-label': fmt(T.wheelOf, seedName(i)) });
    // Sectors and spokes
    let a = 0;
    let previousSector = -1;
    const labels = [];
    const sectorSpans = [];
    for (const spoke of spokes) {
      if (spoke.sector !== previousSector) {
        if (previousSector >= 0) sectorSpans[sectorSpans.length - 1].end = a;
        a += step;
        sectorSpans.push({ key: spoke.key, start: a, end: a, count: 0 });
        previousSector = spoke.sector;
      } else {
        a += 0.8 * step;
      }
      const start = a;
      const cls = sectorClass(spoke.key);
      const fan = [];
      const mid = start + (spoke.take * step) / 2 - step / 2;
      const modShown = shortName(spoke);
      const rFan = modShown ? rRingOut + 8 + modShown.length * 6 + 6 : rRingOut + 4;
      if (modShown) root.append(radialText(rRingOut + 8, mid, modShown, 'mod', 10));
      // A spoke that spans much of the wheel gets a line per label instead of a fan.
      const radial = spoke.take * step > Math.PI / 3;
      const [hx, hy] = polar(rFan, mid);
      for (let k = 0; k < spoke.take; k++) {
        const s = spoke.ids[k];
        const la = a + step * k;
        const [lx, ly] = polar(rText - 6, la);
        if (radial) {
          const [fx, fy] = polar(rFan, la);
          fan.push(`M${round1(fx)} ${round1(fy)}L${round1(lx)} ${round1(ly)}`);
        } else {
          fan.push(`M${round1(hx)} ${round1(hy)}L${round1(lx)} ${round1(ly)}`);
        }
        const size = fontSize(S[s][4]);
        const t = radialText(rText, la, S[s][0], 'lab ' + cls, size);
        t.setAttribute('font-weight', fontWeight(S[s][3]));
        t.setAttribute('tabindex', labels.length === 0 ? '0' : '-1');
        t.dataset.s = String(s);
        labels.push(t);
        extend(rText, la);
        extend(rText + Math.min(S[s][0].length, 160) * size * 0.6 + 4, la);
      }
      a += spoke.take * step;
      sectorSpans[sectorSpans.length - 1].count += spoke.ids.length;
      if (fan.length) root.append(svg('path', { class: 'fan ' + cls, d: fan.join('') }));
    }
    const pad = 12;
    const width = Math.ceil(maxX - minX + 2 * pad);
    const height = Math.ceil(maxY - minY + 2 * pad);
    root.setAttribute('viewBox', `${Math.floor(minX - pad)} ${Math.floor(minY - pad)} ${width} ${height}`);
    root.setAttribute('width', width);
    root.setAttribute('height', height);
    section.classList.toggle('wide', width > 660);
    if (sectorSpans.length) sectorSpans[sectorSpans.length - 1].end = a;
    for (const span of sectorSpans) {
      const a0 = span.start - step / 2;
      const a1 = Math.min(Math.max(span.end - step / 2, a0 + 0.02), a0 + 2 * Math.PI - 0.001);
      root.append(svg('path', { class: 'ring ' + sectorClass(span.key), d: arcPath(rRingIn, rRingOut, a0, a1) }));
      const name = sectorName(span.key);
      const midR = (rRingIn + rRingOut) / 2;
      if ((a1 - a0) * midR > name.length * 6.6 + 6) {
        const mid = (a0 + a1) / 2;
        const [x, y] = polar(midR, mid);
        let deg = (mid * 180) / Math.PI;
        if (mid > Math.PI / 2 && mid < (3 * Math.PI) / 2) deg += 180;
        const t = svg('text', {
          class: 'ring-text', 'text-anchor': 'middle', 'dominant-baseline': 'central',
          transform: `translate(${round1(x)} ${round1(y)}) rotate(${round1(deg)})`,
        });
        t.textContent = name;
        root.append(t);
      }
    }
    for (const t of labels) root.append(t);
    // The seed in the middle
    root.append(svg('circle', { class: 'hub', r: rHub, cx: 0, cy: 0 }));
    const lines = hubLines(seedName(i));
    const longestLine = Math.max(...lines.map((l) => l.length), 1);
    const size = Math.max(8, Math.min(16, (2 * rHub * 0.86) / (longestLine * 0.58)));
    const hub = svg('text', { class: 'hub-text', 'text-anchor': 'middle', 'font-size': round1(size) });
    lines.forEach((line, k) => {
      const span = svg('tspan', { x: 0, y: round1((k - (lines.length - 1) / 2) * size * 1.15), 'dominant-baseline': 'central' });
      span.textContent = line;
      hub.append(span);
    });
    root.append(hub);
    if (shown === 0) {
      const t = svg('text', { class: 'empty-text', 'text-anchor': 'middle', y: rHub + 30 });
      t.textContent = T.noSuggestions;
      root.append(t);
    }
    host.replaceChildren(root);
    host.style.minHeight = '';
    document.documentElement.dataset.wheels = String(++wheelsDrawn);
    if (wheelsDrawn === 1) document.documentElement.dataset.firstWheelMs = String(Math.round(performance.now()));
    // The groups as a list beside the wheel: names, colours and counts
    const items = [];
    for (const span of sectorSpans) {
      const li = el('li', sectorClass(span.key));
      li.append(el('span', '', sectorName(span.key) + ' ' + num(span.count)));
      items.push(li);
    }
    groups.replaceChildren(...items);
    more.textContent = total > shown ? fmt(T.moreOnWheel, num(total - shown)) : '';
  }

  function wireWheels() {
    const label = (e) => (e.target instanceof SVGTextElement && e.target.classList.contains('lab') ? e.target : null);
    wheelList.addEventListener('mouseover', (e) => {
      const t = label(e);
      if (t) showTip(t, Number(t.dataset.s));
    });
    wheelList.addEventListener('mouseout', (e) => {
      if (label(e) && document.activeElement !== e.target) hideTip();
    });
    wheelList.addEventListener('focusin', (e) => {
      const t = label(e);
      if (!t) return;
      t.setAttribute('aria-describedby', 'tip');
      showTip(t, Number(t.dataset.s));
    });
    wheelList.addEventListener('focusout', (e) => {
      if (label(e)) hideTip();
    });
    wheelList.addEventListener('click', (e) => {
      const t = label(e);
      if (t && window.getSelection().isCollapsed) t.focus();
    });
    wheelList.addEventListener('keydown', (e) => {
      const t = label(e);
      if (!t) return;
      const all = Array.from(t.ownerSVGElement.querySelectorAll('.lab'));
      let at = all.indexOf(t);
      if (e.key === 'ArrowRight' || e.key === 'ArrowDown') at = Math.min(all.length - 1, at + 1);
      else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') at = Math.max(0, at - 1);
      else if (e.key === 'Home') at = 0;
      else if (e.key === 'End') at = all.length - 1;
      else if (e.key === 'Escape') { hideTip(); return; }
      else return;
      e.preventDefault();
      t.setAttribute('tabindex', '-1');
      all[at].setAttribute('tabindex', '0');
      all[at].focus();
    });
  }

  function updateWheels() {
    for (let i = 0; i < SEEDS.length; i++) {
      const hide = filterText !== '' && seedMatches[i] === 0;
      seedSections[i].hidden = hide;
      if (seedLinks[i]) seedLinks[i].hidden = hide;
      seedSections[i].querySelector('.meta').textContent = fmt(T.seedMeta, num(seedMatches[i]));
      if (!hide && wheelState[i].visible && wheelState[i].drawn !== filterText) drawWheel(i);
    }
  }

  // ---- a list that draws only its rows in view
  class VirtualList {
    constructor(host, renderRow) {
      this.host = host;
      this.spacer = host.querySelector('.spacer');
      this.renderRow = renderRow;
      this.count = 0;
      this.pending = false;
      host.addEventListener('scroll', () => this.schedule());
    }
    setCount(n) {
      this.count = n;
      this.spacer.style.height = n * ROW + 'px';
      this.render();
    }
    schedule() {
      if (this.pending) return;
      this.pending = true;
      requestAnimationFrame(() => { this.pending = false; this.render(); });
    }
    render() {
      const top = this.host.scrollTop;
      const height = this.host.clientHeight || 600;
      const first = Math.max(0, Math.floor(top / ROW) - 10);
      const last = Math.min(this.count, Math.ceil((top + height) / ROW) + 10);
      const rows = [];
      for (let k = first; k < last; k++) {
        const row = this.renderRow(k);
        row.classList.add('vrow');
        if (k % 2) row.classList.add('odd');
        row.style.top = k * ROW + 'px';
        rows.push(row);
      }
      this.spacer.replaceChildren(...rows);
    }
    reveal(k) {
      const top = k * ROW;
      if (top < this.host.scrollTop) this.host.scrollTop = top;
      else if (top + ROW > this.host.scrollTop + this.host.clientHeight) this.host.scrollTop = top + ROW - this.host.clientHeight;
      this.render();
    }
  }

  // ---- tree: seed → query → suggestions → the suggestions of the query made of them
  const seedChildren = SEEDS.map(() => []);
  for (let q = 0; q < Q.length; q++) {
    const parent = Q[q][5];
    if (Q[q][3] === 0 || parent < 0 || S[parent][5] !== q) seedChildren[Q[q][0]].push(q);
  }
  const treeView = $('tree-view');
  // Every node has a number: seeds first, then queries, then each suggestion under each query.
  const occurrenceBase = new Int32Array(Q.length + 1);
  for (let q = 0; q < Q.length; q++) occurrenceBase[q + 1] = occurrenceBase[q] + Q[q][6].length / 2;
  const queryNode = (q) => SEEDS.length + q;
  const occurrenceNode = (q, k) => SEEDS.length + Q.length + occurrenceBase[q] + k / 2;
  const nodeCount = SEEDS.length + Q.length + occurrenceBase[Q.length];
  const open = new Uint8Array(nodeCount); // 0 as the default says, 1 open, 2 closed
  // The rows shown, as columns: what a row is (0 seed, 1 query, 2 suggestion), the seed or
  // query, the suggestion's place in its query's list, the depth, children, the node.
  const tree = {
    n: 0,
    kind: new Uint8Array(nodeCount),
    a: new Int32Array(nodeCount),
    b: new Int32Array(nodeCount),
    level: new Uint16Array(nodeCount),
    kids: new Uint8Array(nodeCount),
    node: new Int32Array(nodeCount),
  };
  let treeActive = 0;
  let treeDirty = true;
  let queryHas = null;

  // The query a suggestion under query q opens into, or -1.
  function askedFrom(q, s) {
    const asked = S[s][5];
    return asked >= 0 && S[s][2] === q ? asked : -1;
  }

  function computeQueryHas() {
    if (!queryHas) queryHas = new Uint8Array(Q.length);
    for (let q = Q.length - 1; q >= 0; q--) {
      const list = Q[q][6];
      let has = 0;
      for (let k = 0; k < list.length && !has; k += 2) {
        const s = list[k];
        if (match[s]) has = 1;
        else {
          const asked = askedFrom(q, s);
          if (asked >= 0 && queryHas[asked]) has = 1;
        }
      }
      queryHas[q] = has;
    }
  }

  const isOpen = (node, kind) => (open[node] ? open[node] === 1 : filterText !== '' || kind === 0);

  function flattenTree() {
    const filtering = filterText !== '';
    if (filtering) computeQueryHas();
    let n = 0;
    const push = (kind, a, b, level, kids, node) => {
      tree.kind[n] = kind;
      tree.a[n] = a;
      tree.b[n] = b;
      tree.level[n] = level;
      tree.kids[n] = kids ? 1 : 0;
      tree.node[n] = node;
      n++;
    };
    const pushSuggestions = (q, level) => {
      const list = Q[q][6];
      for (let k = 0; k < list.length; k += 2) {
        const s = list[k];
        const asked = askedFrom(q, s);
        const deeper = asked >= 0 && Q[asked][6].length > 0;
        if (filtering && !match[s] && !(deeper && queryHas[asked])) continue;
        const node = occurrenceNode(q, k);
        push(2, q, k, level, deeper, node);
        if (deeper && isOpen(node, 2)) pushSuggestions(asked, level + 1);
      }
    };
    for (let i = 0; i < SEEDS.length; i++) {
      if (filtering && seedMatches[i] === 0) continue;
      push(0, i, 0, 0, seedChildren[i].length > 0, i);
      if (!isOpen(i, 0)) continue;
      for (const q of seedChildren[i]) {
        if (filtering && !queryHas[q]) continue;
        const node = queryNode(q);
        const has = Q[q][6].length > 0;
        push(1, q, 0, 1, has, node);
        if (has && isOpen(node, 1)) pushSuggestions(q, 2);
      }
    }
    tree.n = n;
    treeActive = Math.min(treeActive, Math.max(0, n - 1));
  }

  const rowAt = (k) => ({ kind: tree.kind[k], a: tree.a[k], b: tree.b[k], level: tree.level[k], kids: tree.kids[k] === 1, node: tree.node[k] });

  function treeRow(k) {
    const r = rowAt(k);
    const row = el('div', 'tree-row');
    row.id = 'tn-' + k;
    row.setAttribute('role', 'treeitem');
    row.setAttribute('aria-level', String(r.level + 1));
    row.dataset.k = String(k);
    row.style.paddingLeft = 0.5 + r.level * 1.3 + 'rem';
    if (k === treeActive) {
      row.classList.add('active');
      row.setAttribute('aria-selected', 'true');
    }
    const expanded = r.kids && isOpen(r.node, r.kind);
    if (r.kids) row.setAttribute('aria-expanded', String(expanded));
    row.append(el('span', 'toggle', r.kids ? (expanded ? '\u25BE' : '\u25B8') : ''));
    if (r.kind === 0) {
      row.classList.add('kind-seed');
      row.append(el('span', 'label', seedName(r.a)), el('span', 'meta', fmt(T.seedMeta, num(seedMatches[r.a]))));
    } else if (r.kind === 1) {
      const q = Q[r.a];
      row.classList.add('kind-query');
      const key = sectorOf(r.a);
      const badge = el('span', 'badge ' + sectorClass(key), sectorName(key) + (key === 'direct' || key === 'further' ? '' : ': ' + q[2]));
      row.append(el('span', 'label', q[4]), badge, el('span', 'meta', fmt(T.queryMeta, num(q[6].length / 2))));
    } else {
      const list = Q[r.a][6];
      const s = list[r.b];
      row.classList.add('kind-suggestion');
      row.append(el('span', 'label', S[s][0]), el('span', 'meta', fmt(T.occurrence, num(list[r.b + 1]), num(S[s][4]))));
      row.title = chain(r.a).concat(S[s][0]).join(' \u2192 ');
    }
    return row;
  }

  const treeList = new VirtualList(treeView, treeRow);
  function renderTree() {
    if (treeDirty) {
      flattenTree();
      treeDirty = false;
    }
    treeList.setCount(tree.n);
    updateTreeFocus();
  }
  function updateTreeFocus() {
    if (tree.n) treeView.setAttribute('aria-activedescendant', 'tn-' + treeActive);
    else treeView.removeAttribute('aria-activedescendant');
  }
  function toggleTree(k, want) {
    if (k >= tree.n) return false;
    const r = rowAt(k);
    if (!r.kids) return false;
    const now = isOpen(r.node, r.kind);
    const next = want === undefined ? !now : want;
    if (next === now) return false;
    open[r.node] = next ? 1 : 2;
    treeDirty = true;
    renderTree();
    return true;
  }
  function moveTree(k) {
    treeActive = Math.max(0, Math.min(tree.n - 1, k));
    treeList.reveal(treeActive);
    updateTreeFocus();
  }
  treeView.addEventListener('click', (e) => {
    const row = e.target.closest('.tree-row');
    if (!row) return;
    const k = Number(row.dataset.k);
    treeActive = k;
    if (window.getSelection().isCollapsed) toggleTree(k);
    treeList.render();
    updateTreeFocus();
  });
  treeView.addEventListener('keydown', (e) => {
    if (treeActive >= tree.n) return;
    const r = rowAt(treeActive);
    const page = Math.max(1, Math.floor(treeView.clientHeight / ROW) - 1);
    switch (e.key) {
      case 'ArrowDown': moveTree(treeActive + 1); break;
      case 'ArrowUp': moveTree(treeActive - 1); break;
      case 'PageDown': moveTree(treeActive + page); break;
      case 'PageUp': moveTree(treeActive - page); break;
      case 'Home': moveTree(0); break;
      case 'End': moveTree(tree.n - 1); break;
      case 'ArrowRight':
        if (!toggleTree(treeActive, true) && r.kids) moveTree(treeActive + 1);
        break;
      case 'ArrowLeft':
        if (!toggleTree(treeActive, false)) {
          let k = treeActive - 1;
          while (k >= 0 && tree.level[k] >= r.level) k--;
          if (k >= 0) moveTree(k);
        }
        break;
      case 'Enter':
      case ' ':
        toggleTree(treeActive);
        break;
      default:
        return;
    }
    e.preventDefault();
  });

  // ---- table of every unique suggestion
  const COLUMNS = [
    { text: true, value: (s) => S[s][0] },
    { text: true, value: (s) => seedName(S[s][1]) },
    { text: true, value: (s) => sectorName(sectorOf(S[s][2])) },
    { text: true, value: (s) => (Q[S[s][2]][3] > 0 ? '' : Q[S[s][2]][2]) },
    { text: false, value: (s) => Q[S[s][2]][3] },
    { text: false, value: (s) => S[s][3] },
    { text: false, value: (s) => S[s][4] },
  ];
  const tableView = $('table-view');
  const headers = Array.from(document.querySelectorAll('#table-grid [data-col]'));
  const sortCache = new Map();
  let sort = { col: -1, descending: false };
  let tableRows = null;
  let tableDirty = true;

  function sortedBy(col) {
    if (sortCache.has(col)) return sortCache.get(col);
    const order = Array.from({ length: N }, (_, i) => i);
    const column = COLUMNS[col];
    const values = order.map(column.value);
    if (column.text) order.sort((a, b) => collator.compare(values[a], values[b]) || a - b);
    else order.sort((a, b) => values[a] - values[b] || a - b);
    const result = Int32Array.from(order);
    sortCache.set(col, result);
    return result;
  }

  function visibleRows() {
    if (!tableDirty && tableRows) return tableRows;
    const rows = [];
    if (sort.col < 0) {
      for (let s = 0; s < N; s++) if (match[s]) rows.push(s);
    } else {
      const order = sortedBy(sort.col);
      if (sort.descending) {
        for (let k = N - 1; k >= 0; k--) if (match[order[k]]) rows.push(order[k]);
      } else {
        for (let k = 0; k < N; k++) if (match[order[k]]) rows.push(order[k]);
      }
    }
    tableRows = rows;
    tableDirty = false;
    return rows;
  }

  function tableRow(k) {
    const s = tableRows[k];
    const row = el('div', 'row');
    row.setAttribute('role', 'row');
    COLUMNS.forEach((column, c) => {
      const cell = el('div', column.text ? '' : 'num', String(column.value(s)));
      cell.setAttribute('role', 'cell');
      if (c === 0) cell.title = pathsOf(s).slice(0, 3).map((p) => p.join(' \u2192 ')).join('\n');
      row.append(cell);
    });
    return row;
  }
  const tableList = new VirtualList(tableView, tableRow);
  function renderTable() {
    visibleRows();
    $('table-grid').setAttribute('aria-rowcount', String(tableRows.length + 1));
    tableList.setCount(tableRows.length);
  }
  headers.forEach((button) => {
    button.addEventListener('click', () => {
      const col = Number(button.dataset.col);
      sort = { col, descending: sort.col === col ? !sort.descending : !COLUMNS[col].text };
      headers.forEach((b) => b.parentElement.setAttribute('aria-sort', 'none'));
      button.parentElement.setAttribute('aria-sort', sort.descending ? 'descending' : 'ascending');
      tableDirty = true;
      tableView.scrollTop = 0;
      renderTable();
    });
  });
  tableView.addEventListener('keydown', (e) => {
    const page = tableView.clientHeight - ROW;
    const moves = { ArrowDown: ROW, ArrowUp: -ROW, PageDown: page, PageUp: -page };
    if (e.key in moves) tableView.scrollTop += moves[e.key];
    else if (e.key === 'Home') tableView.scrollTop = 0;
    else if (e.key === 'End') tableView.scrollTop = tableView.scrollHeight;
    else return;
    e.preventDefault();
  });

  // ---- tabs
  const tabs = ['wheels', 'tree', 'table'].map((name) => ({ name, tab: $('tab-' + name), panel: $(name) }));
  let current = 'wheels';
  function select(name, focus) {
    current = name;
    for (const t of tabs) {
      const on = t.name === name;
      t.tab.setAttribute('aria-selected', String(on));
      t.tab.tabIndex = on ? 0 : -1;
      t.panel.hidden = !on;
      if (on && focus) t.tab.focus();
    }
    hideTip();
    if (name === 'tree') renderTree();
    if (name === 'table') renderTable();
  }
  tabs.forEach((t, k) => {
    t.tab.addEventListener('click', () => select(t.name, false));
    t.tab.addEventListener('keydown', (e) => {
      let to = -1;
      if (e.key === 'ArrowRight') to = (k + 1) % tabs.length;
      else if (e.key === 'ArrowLeft') to = (k + tabs.length - 1) % tabs.length;
      else if (e.key === 'Home') to = 0;
      else if (e.key === 'End') to = tabs.length - 1;
      if (to < 0) return;
      e.preventDefault();
      select(tabs[to].name, true);
    });
  });

  // ---- the filter
  const countText = () => fmt(T.count, num(matchCount), num(N));
  function applyFilter(text) {
    filterText = text;
    computeMatch();
    $('count').textContent = countText();
    treeDirty = true;
    tableDirty = true;
    updateWheels();
    if (current === 'tree') renderTree();
    if (current === 'table') renderTable();
  }
  $('filter').addEventListener('input', (e) => applyFilter(e.target.value));

  // ---- copy and downloads: what the table shows, in its order
  const notice = $('notice');
  function tell(text) {
    notice.textContent = text;
    clearTimeout(tell.timer);
    tell.timer = setTimeout(() => { notice.textContent = ''; }, 4000);
  }
  function copyFallback(text) {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.className = 'offscreen';
    document.body.append(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (_) { ok = false; }
    area.remove();
    return ok;
  }
  $('copy').addEventListener('click', () => {
    const rows = visibleRows();
    const text = rows.map((s) => S[s][0] + '\n').join('');
    const done = () => tell(fmt(T.copied, num(rows.length)));
    const failed = () => (copyFallback(text) ? done() : tell(T.copyFailed));
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(text).then(done, failed);
    else failed();
  });

  // A cell a spreadsheet would take for a formula keeps a leading quote, as the program's csv does.
  const neutral = (v) => (/^[=+\-@\t\r]/.test(v) ? "'" + v : v);
  const csvValue = (v) => (/[",\u0000-\u0020]/.test(v) ? '"' + v.replace(/"/g, '""') + '"' : v);
  function download(name, type, text) {
    const url = URL.createObjectURL(new Blob([text], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }
  $('download-csv').addEventListener('click', () => {
    const rows = visibleRows();
    const lines = [[0, 1, 2, 3, 4, 5, 6].map((c) => csvValue(T['col.' + c])).join(',')];
    for (const s of rows) {
      lines.push(COLUMNS.map((column) => (column.text ? csvValue(neutral(column.value(s))) : String(column.value(s)))).join(','));
    }
    download(T.fileName + '.csv', 'text/csv;charset=utf-8', '\uFEFF' + lines.join('\r\n') + '\r\n');
    tell(fmt(T.downloaded, num(rows.length)));
  });
  $('download-jsonl').addEventListener('click', () => {
    const rows = visibleRows();
    const lines = rows.map((s) => {
      const q = Q[S[s][2]];
      return JSON.stringify({
        suggestion: S[s][0], seed: SEEDS[S[s][1]][0], set: q[3] > 0 ? '' : q[1], modifier: q[3] > 0 ? '' : q[2],
        depth: q[3], best_rank: S[s][3], count: S[s][4], paths: pathsOf(s),
      }) + '\n';
    });
    download(T.fileName + '.jsonl', 'application/jsonl', lines.join(''));
    tell(fmt(T.downloaded, num(rows.length)));
  });

  // ---- print: every seed's groups as lists
  const printArea = $('print');
  function buildPrint() {
    const fragment = document.createDocumentFragment();
    fragment.append(el('h1', '', document.title));
    if (filterText) fragment.append(el('p', '', fmt(T.printFilter, filterText, countText())));
    for (let i = 0; i < SEEDS.length; i++) {
      if (seedMatches[i] === 0 && filterText) continue;
      const section = el('section');
      section.append(el('h2', '', seedName(i)));
      SEEDS[i][1].forEach(([key, spokes], k) => {
        const lists = [];
        spokes.forEach(([modifier], j) => {
          const ids = spokeOrder[i][k][j].filter((s) => match[s]);
          if (ids.length === 0) return;
          const label = spokeName(key, modifier);
          if (label) lists.push(el('h4', '', label));
          const ul = el('ul');
          for (const s of ids) ul.append(el('li', '', S[s][0]));
          lists.push(ul);
        });
        if (lists.length) section.append(el('h3', '', sectorName(key)), ...lists);
      });
      fragment.append(section);
    }
    printArea.replaceChildren(fragment);
  }
  window.addEventListener('beforeprint', buildPrint);
  window.addEventListener('afterprint', () => printArea.replaceChildren());
  const printQuery = window.matchMedia('print');
  printQuery.addEventListener('change', (e) => { if (e.matches) buildPrint(); });

  // ---- start
  buildWheelSections();
  wireWheels();
  computeMatch();
  updateWheels();
  $('count').textContent = countText();
  document.documentElement.dataset.ready = 'true';
  setTimeout(buildKeysLater, 50);
})();
