// The drawing and measuring tools. Points are picked by the interaction
// handler; results come back from the window. Every change asks for a frame.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';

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
        point: { pixelSize: 7, color: color, disableDepthTestDistance: Z.nearDepth() } }));
    });
    return list;
  }
  function clearList(list) { (list || []).forEach(function (e) { viewer.entities.remove(e); }); }

  // The drawing tool: 'polygon' and 'route' take clicks until a right click;
  // 'circle' takes its centre and a point on its edge, 'rectangle' two
  // corners, 'point' one click. The result goes to the window as
  // {type, points}; areas with at least three vertices.
  var CIRCLE_VERTICES = 64;
  var draw = { active: false, type: null, points: [], shown: [], cursor: null, rubber: null };

  function circle(center, edge) {
    var g = new C.EllipsoidGeodesic(C.Cartographic.fromDegrees(center.lon, center.lat),
      C.Cartographic.fromDegrees(edge.lon, edge.lat));
    var r = g.surfaceDistance / 6371000.0;
    var f1 = center.lat * Math.PI / 180, l1 = center.lon * Math.PI / 180;
    var out = [];
    for (var i = 0; i < CIRCLE_VERTICES; i++) {
      var t = 2 * Math.PI * i / CIRCLE_VERTICES;
      var f2 = Math.asin(Math.sin(f1) * Math.cos(r) + Math.cos(f1) * Math.sin(r) * Math.cos(t));
      var l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(r) * Math.cos(f1), Math.cos(r) - Math.sin(f1) * Math.sin(f2));
      out.push({ lat: f2 * 180 / Math.PI, lon: l2 * 180 / Math.PI });
    }
    return out;
  }
  function rectangle(a, b) {
    return [{ lat: a.lat, lon: a.lon }, { lat: a.lat, lon: b.lon }, { lat: b.lat, lon: b.lon }, { lat: b.lat, lon: a.lon }];
  }
  // The vertices the drawing has now, with the cursor as the next click.
  function vertices(withCursor) {
    var pts = draw.points.slice();
    if (withCursor && draw.cursor) pts.push(draw.cursor);
    if (draw.type === 'circle') return pts.length >= 2 ? circle(pts[0], pts[1]) : pts;
    if (draw.type === 'rectangle') return pts.length >= 2 ? rectangle(pts[0], pts[1]) : pts;
    return pts;
  }
  function refresh() {
    clearList(draw.shown);
    draw.shown = preview(draw.points, draw.type !== 'route' && draw.type !== 'point', C.Color.RED);
    Z.redraw();
  }
  function rubberBand() {
    if (draw.rubber) return;
    draw.rubber = viewer.entities.add({ polyline: { width: 2,
      material: new C.PolylineDashMaterialProperty({ color: C.Color.RED }),
      positions: new C.CallbackProperty(function () {
        var v = vertices(true);
        if (v.length >= 3 && draw.type !== 'route') v = v.concat([v[0]]);
        return v.map(function (p) { return C.Cartesian3.fromDegrees(p.lon, p.lat, 10); });
      }, false) } });
  }
  function stop() {
    draw.active = false; draw.points = []; draw.cursor = null;
    clearList(draw.shown); draw.shown = [];
    if (draw.rubber) { viewer.entities.remove(draw.rubber); draw.rubber = null; }
    Z.redraw();
  }

  Z.api.ZEF_Draw = {
    start: function (type) {
      stop();
      var t = Z.text(type || 'polygon');
      draw.type = ['polygon', 'circle', 'rectangle', 'point', 'route'].indexOf(t) >= 0 ? t : 'polygon';
      draw.active = true;
      if (draw.type !== 'point') rubberBand();
      Z.call('onDrawStarted');
      return true;
    },
    addPoint: function (p) {
      if (!draw.active || !p) return false;
      var v = { lat: Z.num(p.lat), lon: Z.num(p.lon) };
      if (draw.type === 'route' || draw.type === 'point') v.alt = Z.num(p.alt, 0);
      draw.points.push(v);
      if (draw.type === 'point') return window.ZEF_Draw.finish();
      if ((draw.type === 'circle' || draw.type === 'rectangle') && draw.points.length >= 2) return window.ZEF_Draw.finish();
      refresh();
      return true;
    },
    // The cursor over the globe while drawing (rubber band).
    hover: function (p) {
      if (!draw.active || !p) return false;
      draw.cursor = { lat: Z.num(p.lat), lon: Z.num(p.lon) };
      Z.redraw();
      return true;
    },
    finish: function () {
      if (!draw.active) return false;
      var msg = { type: draw.type, points: vertices(false) };
      stop();
      Z.send('onDrawFinished', msg);
      return true;
    },
    cancel: function () {
      var was = draw.active;
      stop();
      if (was) Z.call('onDrawCanceled');
      return was;
    },
    isActive: function () { return draw.active; },
    kind: function () { return draw.active ? draw.type : null; }
  };

  // The measuring tool: 'distance' (a chain of legs), 'area' (the ring through
  // the points) and 'los' (line of sight along the chain). The window answers
  // with showResults or showLos (measure.js); the mode may change on the way,
  // and the points measured so far are sent again in the new one.
  var MEASURE_MODES = ['distance', 'area', 'los'];
  var meas = { active: false, mode: 'distance', points: [], shown: [], id: 0 };
  // Points of each line-of-sight request, by measurement id.
  Z.losSent = {};
  var panel = function () { return document.getElementById('zefMeasurePanel'); };
  function measureMode(mode) { return MEASURE_MODES.indexOf(mode) >= 0 ? mode : 'distance'; }
  function showPoints() {
    clearList(meas.shown);
    meas.shown = preview(meas.points, meas.mode === 'area', C.Color.YELLOW);
    Z.redraw();
  }
  function sendPoints() {
    if (meas.points.length < 2) return;
    if (meas.mode === 'los') {
      meas.id += 1;
      var olcumId = 'olcum-' + meas.id;
      // showLos (measure.js) draws each leg between the points it was asked for.
      Z.losSent[olcumId] = meas.points.slice();
      Z.send('onMeasurePoint', { command: 'measure_los', points: meas.points, olcum_id: olcumId });
    } else {
      Z.send('onMeasurePoint', { command: 'measure', points: meas.points });
    }
  }
  Z.api.ZEF_Measure = {
    start: function (mode) {
      meas.active = true; meas.mode = measureMode(mode); meas.points = [];
      clearList(meas.shown); meas.shown = [];
      Z.redraw();
      return true;
    },
    // Another mode for the measurement under way (or a new one).
    setMode: function (mode) {
      if (MEASURE_MODES.indexOf(mode) < 0) return false;
      if (!meas.active) return window.ZEF_Measure.start(mode);
      meas.mode = mode;
      showPoints();
      sendPoints();
      return true;
    },
    mode: function () { return meas.active ? meas.mode : null; },
    addPoint: function (p) {
      if (!meas.active) return false;
      meas.points.push({ lat: p.lat, lon: p.lon, alt: p.alt || 0 });
      showPoints();
      sendPoints();
      return true;
    },
    reset: function () {
      meas.active = false; meas.points = []; clearList(meas.shown); meas.shown = [];
      Z.redraw();
      var el = panel(); if (el) el.hidden = true;
      return true;
    },
    isActive: function () { return meas.active; },
    // showResults and showLos: measure.js.
  };

  // While a tool runs, every click on the globe is one of its points; a right
  // click ends a drawing.
  Z.onGesture('click', 'draw', Z.PRIORITY.DRAW, function (ctx) {
    if (!window.ZEF_Draw.isActive()) return false;
    var p = ctx.point();
    if (p) window.ZEF_Draw.addPoint(p);
    return true;
  });
  Z.onGesture('click', 'measure', Z.PRIORITY.MEASURE, function (ctx) {
    if (!window.ZEF_Measure.isActive()) return false;
    var p = ctx.point();
    if (p) window.ZEF_Measure.addPoint(p);
    return true;
  });
  Z.onGesture('rightClick', 'draw', Z.PRIORITY.DRAW, function () {
    if (!window.ZEF_Draw.isActive()) return false;
    window.ZEF_Draw.finish();
    return true;
  });
  Z.onGesture('move', 'draw', Z.PRIORITY.DRAW, function (ctx) {
    if (!window.ZEF_Draw.isActive()) return false;
    var p = ctx.ground();
    if (p) window.ZEF_Draw.hover(p);
    return true;
  });
});
