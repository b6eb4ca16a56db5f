// Measurement results on the globe: the window computes them and hands them
// to ZEF_Measure.showResults (distances: a label per leg, the totals in the
// panel) and ZEF_Measure.showLos (line of sight: a coloured line per leg, its
// critical point, the verdicts in the panel). Also addFreePoint, the map
// menu's way to add a point to the chain.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var M = window.ZEF_Measure;
  if (!M) return;

  var labels = [];
  var losShown = [];
  function clearLos() {
    losShown.forEach(function (e) { viewer.entities.remove(e); });
    losShown = [];
    Z.losLegs = [];
  }
  function clearLabels() {
    labels.forEach(function (e) { viewer.entities.remove(e); });
    labels = [];
  }

  function dist(km) {
    km = Z.num(km);
    return Z.unitMode === 'imperial' ? (km * 0.5399568034557236).toFixed(2) + ' NM' : km.toFixed(2) + ' km';
  }
  function height(m) {
    m = Z.num(m);
    return Z.unitMode === 'imperial' ? Math.round(m * 3.28083989501312) + ' ft' : m.toFixed(1) + ' m';
  }
  function area(km2) {
    km2 = Z.num(km2);
    return Z.unitMode === 'imperial' ? (km2 * 1e6 / 3429904).toFixed(3) + ' NM²' : km2.toFixed(3) + ' km²';
  }

  // The middle of a leg, on the ellipsoid, halfway up between its ends.
  function middle(a, b) {
    var ca = C.Cartographic.fromDegrees(Z.num(a.lon), Z.num(a.lat));
    var cb = C.Cartographic.fromDegrees(Z.num(b.lon), Z.num(b.lat));
    var mid;
    try {
      mid = new C.EllipsoidGeodesic(ca, cb).interpolateUsingFraction(0.5);
    } catch (e) {
      mid = ca;  // both ends on one spot
    }
    var h = (Z.num(a.alt) + Z.num(b.alt)) / 2;
    return C.Cartesian3.fromRadians(mid.longitude, mid.latitude, h);
  }

  // The mode choice, shown while a measurement runs: distance, area or line of
  // sight, and an end button. The last mode chosen is the next one's.
  var MODE_TEXTS = [['distance', 'Mesafe'], ['area', 'Alan'], ['los', 'Görüş Hattı']];
  var chosenMode = 'distance';
  var bar = null;
  function showBar() {
    if (!bar) {
      bar = document.createElement('div');
      bar.id = 'zefMeasureModes';
      bar.className = 'zef-measure-modes';
      var head = document.createElement('span');
      head.textContent = 'Ölçüm:';
      bar.appendChild(head);
      MODE_TEXTS.forEach(function (m) {
        var b = document.createElement('button');
        b.type = 'button';
        b.textContent = m[1];
        b.dataset.mode = m[0];
        b.addEventListener('click', function (ev) { ev.stopPropagation(); M.setMode(m[0]); });
        bar.appendChild(b);
      });
      var end = document.createElement('button');
      end.type = 'button';
      end.textContent = 'Bitir';
      end.className = 'zef-measure-bitir';
      end.addEventListener('click', function (ev) { ev.stopPropagation(); M.reset(); });
      bar.appendChild(end);
      document.body.appendChild(bar);
    }
    var now = M.mode();
    Array.prototype.forEach.call(bar.querySelectorAll('button[data-mode]'), function (b) {
      b.classList.toggle('secili', b.dataset.mode === now);
    });
    bar.hidden = false;
  }
  function hideBar() { if (bar) bar.hidden = true; }

  var start = M.start, reset = M.reset, setMode = M.setMode;
  // A new or reset measurement forgets its line-of-sight requests, so a late
  // result for the old one finds no points and draws nothing.
  function forget() { clearLabels(); clearLos(); Z.losSent = {}; }
  M.start = function (mode) {
    forget();
    var r = start.call(M, mode);
    chosenMode = M.mode();
    showBar();
    return r;
  };
  M.reset = function () { forget(); hideBar(); return reset.call(M); };
  // The same points measured again in another mode: the old results go.
  M.setMode = function (mode) {
    if (M.isActive() && M.mode() === mode) return true;
    if (M.isActive()) forget();
    var panelEl = document.getElementById('zefMeasurePanel');
    if (panelEl) panelEl.hidden = true;
    var r = setMode.call(M, mode);
    if (r) chosenMode = M.mode();
    showBar();
    return r;
  };

  // Adds one point to the chain, starting a measurement in the last chosen mode when none runs.
  M.addFreePoint = function (lat, lon, alt) {
    if (!isFinite(Z.num(lat, NaN)) || !isFinite(Z.num(lon, NaN))) return false;
    if (!M.isActive()) M.start(chosenMode);
    return M.addPoint({ lat: Z.num(lat), lon: Z.num(lon), alt: Z.num(alt, 0) });
  };

  M.showResults = function (res) {
    if (!res || !Array.isArray(res.segments)) return false;
    var pts = Array.isArray(res.points) ? res.points : [];
    clearLabels();
    res.segments.forEach(function (s) {
      var a = pts[s.from_idx], b = pts[s.to_idx];
      if (!a || !b) return;
      var text = dist(s.horiz_km) + '  ' + Z.num(s.bearing_deg).toFixed(1) + '°';
      if (Z.num(s.dh) !== 0) text += '\nΔh ' + height(s.dh) + '  ' + Z.num(s.elev_deg).toFixed(2) + '°';
      labels.push(viewer.entities.add({
        position: middle(a, b),
        label: {
          text: text, font: '13px sans-serif', fillColor: C.Color.YELLOW, outlineColor: C.Color.BLACK,
          outlineWidth: 3, style: C.LabelStyle.FILL_AND_OUTLINE, showBackground: true,
          backgroundColor: new C.Color(0.1, 0.1, 0.1, 0.7), pixelOffset: new C.Cartesian2(0, -14),
          disableDepthTestDistance: Z.nearDepth()
        }
      }));
    });
    var lines = ['Yatay: ' + dist(res.total_horiz_km), 'Eğik: ' + dist(res.total_slant_km),
      'İlk-son: ' + Z.num(res.first_last_bearing).toFixed(1) + '°, Δh ' + height(res.first_last_dh) + ', ' +
        Z.num(res.first_last_elev_deg).toFixed(2) + '°'];
    if (M.mode() === 'area') lines.unshift(pts.length >= 3 ? 'Alan: ' + area(res.area_km2) : 'Alan: en az üç nokta gerekir');
    else if (pts.length >= 3) lines.push('Alan: ' + area(res.area_km2));
    var el = document.getElementById('zefMeasurePanel');
    if (el) {
      el.textContent = lines.join('\n');
      el.hidden = false;
    }
    Z.lastMeasure = res;
    Z.measureLabels = labels.length;
    Z.redraw();
    return true;
  };

  // Line of sight per leg: green "var", red "yok", amber "belirsiz"; the
  // critical point of a leg marked with its label and clearance.
  var LOS_COLORS = { 'var': '#2ecc40', 'yok': '#ff3b30', 'belirsiz': '#ffbf00' };
  var LOS_WORDS = { 'var': 'görüş var', 'yok': 'görüş yok', 'belirsiz': 'belirsiz' };
  var REASONS = { 'egrilik': 'yer eğriliği', 'arazi': 'arazi', 'mania': 'mânia' };

  function losColor(durum) { return LOS_COLORS[durum] || LOS_COLORS.belirsiz; }
  function signedHeight(m) {
    var t = height(m);
    return Z.num(m) > 0 ? '+' + t : t;
  }
  function legPosition(p, h) {
    return C.Cartesian3.fromDegrees(Z.num(p.lon), Z.num(p.lat), Z.num(h, Z.num(p.alt)));
  }

  function drawLeg(seg, pts) {
    var a = pts[seg.from_idx], b = pts[seg.to_idx];
    if (!a || !b) return false;
    var color = C.Color.fromCssColorString(losColor(seg.durum));
    losShown.push(viewer.entities.add({
      polyline: {
        positions: [legPosition(a, seg.h1_m), legPosition(b, seg.h2_m)], width: 7, arcType: C.ArcType.NONE,
        material: color, depthFailMaterial: color.withAlpha(0.6)
      }
    }));
    return true;
  }

  function markCritical(seg) {
    var k = seg.kritik_nokta;
    if (!k || !isFinite(Z.num(k.lat, NaN)) || !isFinite(Z.num(k.lon, NaN))) return false;
    var color = C.Color.fromCssColorString(losColor(seg.durum));
    losShown.push(viewer.entities.add({
      position: C.Cartesian3.fromDegrees(Z.num(k.lon), Z.num(k.lat), Z.num(k.alt)),
      point: { pixelSize: 11, color: color, outlineColor: C.Color.WHITE, outlineWidth: 2,
        disableDepthTestDistance: Z.nearDepth() },
      label: {
        text: Z.text(k.etiket) + '  ' + signedHeight(k.aciklik_m), font: '13px sans-serif', fillColor: C.Color.WHITE,
        outlineColor: C.Color.BLACK, outlineWidth: 3, style: C.LabelStyle.FILL_AND_OUTLINE, showBackground: true,
        backgroundColor: new C.Color(0.1, 0.1, 0.1, 0.7), pixelOffset: new C.Cartesian2(0, -16),
        disableDepthTestDistance: Z.nearDepth()
      }
    }));
    return true;
  }

  function legLine(seg) {
    var from = Z.num(seg.from_idx) + 1, to = Z.num(seg.to_idx) + 1;
    var line = from + '→' + to + ': ' + (LOS_WORDS[seg.durum] || Z.text(seg.durum));
    var reasons = Array.isArray(seg.nedenler) ? seg.nedenler : [];
    if (reasons.length) line += ' (' + reasons.map(function (r) { return REASONS[r] || Z.text(r); }).join(', ') + ')';
    if (seg.min_aciklik_m !== null && seg.min_aciklik_m !== undefined)
      line += ', açıklık ' + signedHeight(seg.min_aciklik_m) + ' @ ' + dist(seg.min_aciklik_km);
    if (seg.kritik_nokta) line += '\n   kritik: ' + Z.text(seg.kritik_nokta.etiket) + ' @ ' + dist(seg.kritik_nokta.mesafe_km);
    return line;
  }

  M.showLos = function (res) {
    if (!res || typeof res !== 'object') return false;
    var segs = Array.isArray(res.segmentler) ? res.segmentler : [];
    var pts = (Z.losSent || {})[res.olcum_id];
    // A result for a measurement that was reset meanwhile.
    if (!Array.isArray(pts)) return false;
    pts = pts || [];
    clearLos();
    var lines = ['Görüş hattı (' + Z.text(res.olcum_id) + '), arazi: ' + Z.text(res.arazi_kaynagi)];
    segs.forEach(function (seg) {
      if (!seg) return;
      var drawn = drawLeg(seg, pts);
      var marked = markCritical(seg);
      Z.losLegs.push({ from: seg.from_idx, to: seg.to_idx, durum: seg.durum, color: losColor(seg.durum),
        drawn: drawn, critical: marked });
      lines.push(legLine(seg));
    });
    if (!segs.length) lines.push('Sonuç yok.');
    if (res.hata !== undefined && res.hata !== null) lines.push('Hata: ' + Z.text(res.hata));
    var el = document.getElementById('zefMeasurePanel');
    if (el) {
      el.textContent = lines.join('\n');
      el.hidden = false;
    }
    Z.lastLos = res;
    Z.redraw();
    return true;
  };
});
