// What the browser test and the benchmark know of a map without the page: the unique
// suggestions of an output, the filter's rule, and large outputs made to measure.
import fs from 'node:fs';

// The page's own rule, written again here: case and accents do not count, "ß" is "ss",
// and "ae", "oe", "ue" may stand for "ä", "ö", "ü".
export function strip(s) {
  return s.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').replace(/ß/g, 'ss').replace(/\s+/g, ' ').trim();
}
const digraphs = (s) => s.replace(/ae/g, 'a').replace(/oe/g, 'o').replace(/ue/g, 'u');
export function matches(text, filter) {
  const q = strip(filter);
  const k = strip(text);
  return k.includes(q) || digraphs(k).includes(digraphs(q));
}

// How the map compares suggestions: trimmed, blanks collapsed, NFC, case folded.
const normalised = (s) => s.replace(/\s+/g, ' ').trim().normalize('NFC').toLowerCase();

// The unique suggestions of a jsonl output, per seed, in their first spelling.
export function uniqueSuggestions(jsonlFile) {
  const seen = new Map();
  const list = [];
  for (const line of fs.readFileSync(jsonlFile, 'utf8').split('\n')) {
    if (!line.trim()) continue;
    const row = JSON.parse(line);
    for (const s of row.suggestions) {
      if (s === '') continue;
      const key = row.seed + '\u0000' + normalised(s);
      if (seen.has(key)) continue;
      seen.set(key, true);
      list.push({ seed: row.seed, text: s });
    }
  }
  return list;
}

// An output of `queries` queries with `perQuery` suggestions each, all different: seeds
// with their own query, a-z and one deeper level, as a run with --expand az --depth 1 gives.
export function writeLarge(file, queries, perQuery) {
  const out = [];
  const perSeed = 40;
  const seeds = Math.ceil(queries / perSeed);
  let n = 0;
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < seeds && n < queries; i++) {
    const seed = `seed ${i} schuhe`;
    const level1 = [];
    for (let j = 0; j < perSeed && n < queries; j++) {
      let query = seed;
      let set = '';
      let modifier = '';
      let depth = 0;
      let parent = '';
      if (j >= 1 && j <= 26) {
        modifier = letters[j - 1];
        query = `${seed} ${modifier}`;
        set = 'az';
      } else if (j > 26) {
        depth = 1;
        parent = level1[(j - 27) % level1.length];
        query = parent;
      }
      const suggestions = [];
      for (let k = 0; k < perQuery; k++) suggestions.push(`${query} vorschlag ${k} für größe ${n}`);
      if (j === 0) level1.push(...suggestions);
      out.push(JSON.stringify({ n, keyword: query, suggestions, depth, seed, query, set, modifier, parent }));
      n++;
    }
  }
  fs.writeFileSync(file, out.join('\n') + '\n');
}
