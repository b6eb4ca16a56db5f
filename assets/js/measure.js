// Distance measurement results on the globe: the window computes them
// (MeasureResult) and hands them to ZEF_Measure.showResults; each leg gets a
// label at its middle, the panel the totals. Also addFreePoint, the map menu's
// way to add a point to the chain.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var viewer = Z.viewer;
  var M = window.ZEF_Measure;
  if (!viewer || !M) return;

  var labels = [];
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

  var start = M.start, reset = M.reset;
  M.start = function (mode) { clearLabels(); return start.call(M, mode); };
  M.reset = function () { clearLabels(); return reset.call(M); };

  // Adds one point to the distance chain, starting a measurement when none runs.
  M.addFreePoint = function (lat, lon, alt) {
    if (!isFinite(Z.num(lat, NaN)) || !isFinite(Z.num(lon, NaN))) return false;
    if (!M.isActive()) M.start('distance');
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
          disableDepthTestDistance: Number.POSITIVE_INFINITY
        }
      }));
    });
    var lines = ['Yatay: ' + dist(res.total_horiz_km), 'Eğik: ' + dist(res.total_slant_km),
      'İlk-son: ' + Z.num(res.first_last_bearing).toFixed(1) + '°, Δh ' + height(res.first_last_dh) + ', ' +
        Z.num(res.first_last_elev_deg).toFixed(2) + '°'];
    if (pts.length >= 3) lines.push('Alan: ' + area(res.area_km2));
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
})();
