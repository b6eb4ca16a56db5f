// The drawing and measuring tools. Points are picked by the interaction
// handler; results come back from the window.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var viewer = Z.viewer;
  if (!viewer) return;

  function preview(points, closed, color) {
    var ents = viewer.entities;
    var list = [];
    if (points.length >= 2) {
      var pos = points.map(function (p) { return C.Cartesian3.fromDegrees(p.lon, p.lat, p.alt || 0); });
      if (closed && points.length >= 3) pos.push(pos[0]);
      list.push(ents.add({ polyline: { positions: pos, width: 2, material: color, clampToGround: !points[0].alt } }));
    }
    points.forEach(function (p) {
      list.push(ents.add({ position: C.Cartesian3.fromDegrees(p.lon, p.lat, p.alt || 0),
        point: { pixelSize: 7, color: color, disableDepthTestDistance: Number.POSITIVE_INFINITY } }));
    });
    return list;
  }
  function clearList(list) { (list || []).forEach(function (e) { viewer.entities.remove(e); }); }

  var draw = { active: false, type: null, points: [], shown: [] };
  window.ZEF_Draw = {
    start: function (type) {
      draw.active = true; draw.type = Z.text(type || 'polygon'); draw.points = [];
      clearList(draw.shown); draw.shown = [];
      Z.call('onDrawStarted');
      return true;
    },
    addPoint: function (p) {
      if (!draw.active) return false;
      draw.points.push({ lat: p.lat, lon: p.lon });
      if (draw.type === 'point') return window.ZEF_Draw.finish();
      clearList(draw.shown);
      draw.shown = preview(draw.points, draw.type !== 'route', C.Color.RED);
      return true;
    },
    finish: function () {
      if (!draw.active) return false;
      var pts = draw.points;
      if (draw.type === 'rectangle' && pts.length >= 2) {
        var a = pts[0], b = pts[pts.length - 1];
        pts = [{ lat: a.lat, lon: a.lon }, { lat: a.lat, lon: b.lon }, { lat: b.lat, lon: b.lon }, { lat: b.lat, lon: a.lon }];
      }
      var msg = { type: draw.type === 'rectangle' ? 'polygon' : draw.type, points: pts };
      draw.active = false; clearList(draw.shown); draw.shown = [];
      Z.send('onDrawFinished', msg);
      return true;
    },
    cancel: function () {
      var was = draw.active;
      draw.active = false; draw.points = []; clearList(draw.shown); draw.shown = [];
      if (was) Z.call('onDrawCanceled');
      return was;
    },
    isActive: function () { return draw.active; }
  };

  var meas = { active: false, mode: 'distance', points: [], shown: [], id: 0 };
  var panel = function () { return document.getElementById('zefMeasurePanel'); };
  window.ZEF_Measure = {
    start: function (mode) {
      meas.active = true; meas.mode = mode === 'los' ? 'los' : 'distance'; meas.points = [];
      clearList(meas.shown); meas.shown = [];
      return true;
    },
    addPoint: function (p) {
      if (!meas.active) return false;
      meas.points.push({ lat: p.lat, lon: p.lon, alt: p.alt || 0 });
      clearList(meas.shown);
      meas.shown = preview(meas.points, false, C.Color.YELLOW);
      if (meas.points.length >= 2) {
        if (meas.mode === 'los') {
          meas.id += 1;
          Z.send('onMeasurePoint', { command: 'measure_los', points: meas.points, olcum_id: 'olcum-' + meas.id });
        } else {
          Z.send('onMeasurePoint', { command: 'measure', points: meas.points });
        }
      }
      return true;
    },
    reset: function () {
      meas.active = false; meas.points = []; clearList(meas.shown); meas.shown = [];
      var el = panel(); if (el) el.hidden = true;
      return true;
    },
    isActive: function () { return meas.active; },
    showResults: function (res) {
      var el = panel(); if (!el || !res) return false;
      var lines = [];
      if (res.total_horizontal_km !== undefined) lines.push('Toplam: ' + Z.fmtDist(res.total_horizontal_km));
      if (res.total_slant_km !== undefined) lines.push('Eğik: ' + Z.fmtDist(res.total_slant_km));
      if (res.area_km2 !== undefined && res.area_km2 !== null) lines.push('Alan: ' + Z.num(res.area_km2).toFixed(2) + ' km²');
      if (!lines.length) lines.push(JSON.stringify(res));
      el.textContent = lines.join('\n');
      el.hidden = false;
      Z.lastMeasure = res;
      return true;
    },
    showLos: function (res) {
      var el = panel(); if (!el || !res) return false;
      Z.lastLos = res;
      el.textContent = 'Görüş hattı (' + Z.text(res.olcum_id) + '): ' +
        (res.gorunur === true || res.visible === true ? 'açık' : (res.gorunur === false || res.visible === false ? 'kapalı' : JSON.stringify(res)));
      el.hidden = false;
      return true;
    }
  };
})();
