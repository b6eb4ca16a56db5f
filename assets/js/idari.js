// Administrative location texts ("Türkiye / Sivas / Kangal") of radars and
// launch points: the window sends them as they arrive, keyed by the point
// rounded as the window rounds it; each entry shows its text under its name,
// entries drawn later too. A record that carries `idari` shows it at once.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var texts = {};
  Z.idariTexts = texts;

  function decimals() {
    var n = Math.floor(Z.num(Z.config.VEKTOR_IDARI_ONDALIK, 4));
    return Math.min(12, Math.max(0, isFinite(n) ? n : 4));
  }
  // Rounded to n decimals on the double's exact value, a tie to the even digit.
  // toFixed is exact too, but takes a tie away from zero.
  function fixed(x, n) {
    var s = x.toFixed(n);
    var exact = Math.abs(x).toFixed(Math.min(100, n + 30));
    var dot = exact.indexOf('.');
    if (/^50*$/.test(exact.slice(dot + 1 + n))) {
      var lower = exact.slice(0, n ? dot + 1 + n : dot);
      if (Number(lower.slice(-1)) % 2 === 0) s = (x < 0 ? '-' : '') + lower;
    }
    return Number(s) === 0 ? s.replace('-', '') : s;
  }
  function keyOf(lat, lon) {
    var a = Z.num(lat, NaN), o = Z.num(lon, NaN);
    if (typeof lat === 'boolean' || typeof lon === 'boolean' || lat === '' || lon === '') return null;
    if (!isFinite(a) || !isFinite(o) || Math.abs(a) > 90 || Math.abs(o) > 180) return null;
    var n = decimals();
    return fixed(a, n) + ',' + fixed(o, n);
  }
  Z.idariKey = keyOf;

  // The scene's radar and launch-point markers (the range rings carry no label).
  function entries() {
    var ds = Z.sources && Z.sources.scene;
    if (!ds) return [];
    return ds.entities.values.filter(function (e) {
      return (e.zefKind === 'radar' || e.zefKind === 'launcher') && e.label;
    });
  }
  function show(e) {
    if (e.zefIdariAd === undefined) return;
    var r = e.zefRecord || {};
    var t = typeof r.idari === 'string' && r.idari ? r.idari : texts[keyOf(r.lat, r.lon)];
    e.zefIdari = t || '';
    e.label.text = t ? e.zefIdariAd + '\n' + Z.shown(t) : e.zefIdariAd;
  }

  // Each drawing sets the names afresh; the texts go under them.
  var drawn = Z.api.visualizeScene;
  if (typeof drawn === 'function') {
    Z.api.visualizeScene = function () {
      var n = drawn.apply(this, arguments);
      var now = C.JulianDate.now();
      entries().forEach(function (e) {
        e.zefIdariAd = Z.text(e.label.text ? e.label.text.getValue(now) : '');
        show(e);
      });
      return n;
    };
  }

  Z.api.setIdariKonum = function (list) {
    var n = 0;
    (Array.isArray(list) ? list : []).forEach(function (a) {
      if (!a || typeof a !== 'object' || typeof a.metin !== 'string') return;
      var k = keyOf(a.lat, a.lon);
      if (k === null) return;
      texts[k] = a.metin;
      n++;
    });
    if (n) {
      entries().forEach(show);
      if (Z.redraw) Z.redraw();
    }
    return n;
  };
});
