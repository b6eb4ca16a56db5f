#!/usr/bin/env node
// Writes the program's APP-6D catalogue (assets/app6_katalog.json) and one SVG
// icon per symbol (assets/img/app6/<id>.svg) from the page's symbology table,
// drawing the symbols with the pinned milsymbol package. Run from the tree's root.
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const assets = path.join(root, 'assets');
const ms = require(path.join(assets, 'node_modules', 'milsymbol'));
const { TABLO } = require(path.join(assets, 'js', 'features', 'app6.js'));

const iconDir = path.join(assets, 'img', 'app6');
fs.mkdirSync(iconDir, { recursive: true });
const seen = new Set();
const nesneler = TABLO.map((row) => {
  if (!/^app6_[a-z0-9_]+$/.test(row.id) || seen.has(row.id)) throw new Error('bad or repeated id: ' + row.id);
  if (!/^\d{20}$/.test(row.sidc)) throw new Error('bad SIDC for ' + row.id);
  seen.add(row.id);
  const sym = new ms.Symbol(row.sidc, { size: 32 });
  if (!sym.isValid()) throw new Error('milsymbol does not know the SIDC of ' + row.id + ': ' + row.sidc);
  fs.writeFileSync(path.join(iconDir, row.id + '.svg'), sym.asSVG() + '\n');
  return {
    id: row.id, ad: row.ad, sidc: row.sidc, ikon: 'img/app6/' + row.id + '.svg', emoji: row.emoji,
    yer_kategorileri: row.yer_kategorileri, kaynaklar: row.kaynaklar
  };
});
const out = { surum: 1, kaynak: 'assets/js/features/app6.js', nesneler };
fs.writeFileSync(path.join(assets, 'app6_katalog.json'), JSON.stringify(out, null, 2) + '\n');
console.log('app6_katalog: ' + nesneler.length + ' symbols');
