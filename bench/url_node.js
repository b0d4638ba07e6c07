// Node's built-in URL parser on the links that bench_link validates, as a yardstick for our own
// link validation. Prints one JSON object: links per second for
//   "url":        new URL(link) alone;
//   "validation": what validation parses: the link, and for a launch link the address in its
//                 "url" parameter as well (refusals that need no parse cost nothing more).
//
//   node url_node.js [bench_link.cpp] [seconds]
'use strict';

const fs = require('fs');
const path = require('path');

// The links are read from bench_link.cpp, so both benchmarks always see the same inputs.
function readLinks(file) {
  const source = fs.readFileSync(file, 'utf8');
  const start = source.indexOf('kLinks = {');
  const end = source.indexOf('};', start);
  if (start < 0 || end < 0) throw new Error('no kLinks table in ' + file);
  const body = source.slice(start + 'kLinks = {'.length, end);
  const links = [];
  let current = null;
  // Adjacent C++ literals form one string; a comma ends it; comments are skipped.
  const token = /"((?:[^"\\]|\\.)*)"|,|\/\/[^\n]*/g;
  for (let m = token.exec(body); m; m = token.exec(body)) {
    if (m[0].startsWith('//')) continue;
    if (m[0] === ',') {
      if (current !== null) links.push(current);
      current = null;
    } else {
      current = (current || '') + JSON.parse('"' + m[1] + '"');
    }
  }
  if (current !== null) links.push(current);
  return links;
}

function parseOnly(link) {
  try {
    return new URL(link);
  } catch {
    return null;
  }
}

function likeValidation(link) {
  const outer = parseOnly(link);
  if (outer && outer.protocol === 'vorla-present:') {
    const inner = outer.searchParams.get('url');
    return inner === null ? null : parseOnly(inner);
  }
  return outer;
}

function rate(links, fn, seconds) {
  let sink = 0;
  // Warm up the JIT first.
  for (let i = 0; i < 20000; i++) for (const link of links) if (fn(link)) sink++;
  let count = 0;
  const start = process.hrtime.bigint();
  const limit = BigInt(Math.round(seconds * 1e9));
  let elapsed = 0n;
  while (elapsed < limit) {
    for (let i = 0; i < 1000; i++) for (const link of links) if (fn(link)) sink++;
    count += 1000 * links.length;
    elapsed = process.hrtime.bigint() - start;
  }
  if (sink < 0) console.log(sink);
  return count / (Number(elapsed) / 1e9);
}

const file = process.argv[2] || path.join(__dirname, 'bench_link.cpp');
const seconds = Number(process.argv[3] || 2);
const links = readLinks(file);
console.log(JSON.stringify({
  links: links.length,
  node: process.version,
  url: rate(links, parseOnly, seconds),
  validation: rate(links, likeValidation, seconds),
}));
