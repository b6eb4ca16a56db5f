// Drawing the window's records: radars with their range rings, launch points,
// the flight path and routes (the selected one highlighted), trajectories,
// places, obstacles and drawn shapes. Names are label text.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var viewer = Z.viewer;
  if (!viewer) return;
  var ZEF = window.ZEF;

  function source(name) {
    Z.sources = Z.sources || {};
    if (!Z.sources[name]) {
      Z.sources[name] = new C.CustomDataSource(name);
      viewer.dataSources.add(Z.sources[name]);
    }
    return Z.sources[name];
  }
  Z.source = source;

  // ---- one entity per id in each source ---------------------------------
  // A drawing pass names every entity it wants (records by their ids, the
  // rest by their place in the pass). An id that is already there is
  // restyled in place, a new one is added, and the ids the pass did not name
  // are removed afterwards; two records with the same id give one entity.
  var GRAPHICS = ['point', 'billboard', 'label', 'polyline', 'polygon', 'ellipse'];
  var TAGS = ['zefKind', 'zefIndex', 'zefRecord', 'zefRoute', 'zefFeatureId', 'zefPending'];
  function drawPass(ds, draw) {
    ds.entities.suspendEvents();
    ds.zefPass = { seen: {}, serial: 0 };
    try {
      draw();
    } finally {
      var seen = ds.zefPass.seen;
      ds.entities.values.slice().forEach(function (e) { if (!seen[e.id]) ds.entities.remove(e); });
      ds.zefPass = null;
      ds.entities.resumeEvents();
    }
    return ds.entities.values.length;
  }
  function put(ds, spec, tags) {
    var pass = ds.zefPass;
    var id = spec.id !== undefined && spec.id !== null ? Z.text(spec.id) : ds.name + ':' + (pass.serial++);
    if (pass.seen[id]) {
      console.warn('[Scene] ' + ds.name + ': second record with id ' + id + ' not drawn');
      return null;
    }
    pass.seen[id] = true;
    var e = ds.entities.getById(id);
    if (e) {
      GRAPHICS.forEach(function (k) { e[k] = spec[k]; });
      e.position = spec.position;
      e.name = spec.name;
      TAGS.forEach(function (k) { delete e[k]; });
    } else {
      spec.id = id;
      e = ds.entities.add(spec);
    }
    if (tags) Object.keys(tags).forEach(function (k) { e[k] = tags[k]; });
    return e;
  }

  function pos(rec, altKey) {
    return C.Cartesian3.fromDegrees(Z.num(rec.lon), Z.num(rec.lat), Z.num(rec[altKey || 'alt'], 0));
  }
  function label(text, color) {
    return {
      text: Z.text(text), font: '13px sans-serif', fillColor: color || C.Color.WHITE, outlineColor: C.Color.BLACK,
      outlineWidth: 2, style: C.LabelStyle.FILL_AND_OUTLINE, pixelOffset: new C.Cartesian2(0, -18),
      disableDepthTestDistance: Number.POSITIVE_INFINITY
    };
  }
  function css(text, fallback) {
    var c = null;
    try { c = C.Color.fromCssColorString(Z.text(text)); } catch (e) { c = null; }
    return c || fallback;
  }

  // ---- APP-6D: standard-identity frames with a short function text --------
  // Identity is the second digit of a record's "teshis" code (context, identity).
  var FRAMES = {
    friend: { fill: '#80e0ff', shape: 'rect' }, hostile: { fill: '#ff8080', shape: 'diamond' },
    neutral: { fill: '#aaffaa', shape: 'square' }, unknown: { fill: '#ffff80', shape: 'circle' }
  };
  function identity(code, fallback) {
    var d = Z.text(code).charAt(1);
    if (d === '2' || d === '3') return 'friend';
    if (d === '5' || d === '6') return 'hostile';
    if (d === '4') return 'neutral';
    if (d === '0' || d === '1') return 'unknown';
    return fallback || 'friend';
  }
  var symbolCache = {};
  Z.app6Symbol = function (code, text, fallback) {
    var id = identity(code, fallback);
    var key = id + '|' + text;
    if (symbolCache[key]) return symbolCache[key];
    var f = FRAMES[id];
    var cv = document.createElement('canvas');
    cv.width = 48; cv.height = 40;
    var g = cv.getContext('2d');
    g.fillStyle = f.fill; g.strokeStyle = '#000'; g.lineWidth = 2;
    g.beginPath();
    if (f.shape === 'rect') g.rect(4, 8, 40, 24);
    else if (f.shape === 'square') g.rect(8, 4, 32, 32);
    else if (f.shape === 'diamond') { g.moveTo(24, 2); g.lineTo(46, 20); g.lineTo(24, 38); g.lineTo(2, 20); g.closePath(); }
    else g.arc(24, 20, 17, 0, 2 * Math.PI);
    g.fill(); g.stroke();
    g.fillStyle = '#000'; g.font = 'bold 11px sans-serif'; g.textAlign = 'center'; g.textBaseline = 'middle';
    g.fillText(text, 24, 20);
    symbolCache[key] = cv.toDataURL();
    return symbolCache[key];
  };
  // A marker: the APP-6D frame in that mode, else the application's point.
  function marker(ent, rec, text, color, alpha) {
    if (Z.app6) {
      if (ent.label) ent.label.pixelOffset = new C.Cartesian2(0, -28);
      ent.billboard = { image: Z.app6Symbol(rec.teshis, text), color: C.Color.WHITE.withAlpha(alpha),
        disableDepthTestDistance: Number.POSITIVE_INFINITY, verticalOrigin: C.VerticalOrigin.CENTER };
    } else {
      ent.point = { pixelSize: 10, color: color.withAlpha(alpha), outlineColor: C.Color.WHITE, outlineWidth: 2,
        disableDepthTestDistance: Number.POSITIVE_INFINITY };
    }
    return ent;
  }

  // ---- the scene: assets, routes, trajectories ----------------------------
  function drawRadar(ds, r, i) {
    var alpha = Z.num(r.alpha, 1);
    var name = Z.text(r.name || 'Radar');
    var tags = { zefKind: 'radar', zefIndex: i, zefRecord: r };
    put(ds, marker({ id: 'radar_' + i, position: pos(r), label: label(name) }, r, 'RAD', C.Color.DODGERBLUE, alpha), tags);
    var rk = Z.num(r.range, 0);
    if (rk > 0) {
      put(ds, {
        id: 'radar_' + i + '_range', position: pos(r, 'none'),
        ellipse: { semiMajorAxis: rk * 1000, semiMinorAxis: rk * 1000, fill: false, outline: true, height: 0,
          outlineColor: C.Color.DODGERBLUE.withAlpha(0.8 * alpha) }
      }, tags);
      put(ds, {
        position: C.Cartesian3.fromDegrees(Z.num(r.lon), Z.num(r.lat) + rk / 111.2),
        label: label(name + ' · ' + Z.fmtDist(rk), C.Color.LIGHTSKYBLUE)
      });
    }
  }

  function drawLauncher(ds, lp) {
    put(ds, marker({ id: 'lp_' + Z.text(lp.lp_index), position: pos(lp),
      label: label(lp.name, C.Color.MISTYROSE) }, lp, 'MSL', C.Color.CRIMSON, Z.num(lp.alpha, 1)),
      { zefKind: 'launcher', zefIndex: Z.num(lp.lp_index, 0), zefRecord: lp });
  }

  // The flight path being edited has no route keys; shown routes carry routeId and isSelected.
  function drawRoute(ds, pts, ri) {
    if (!Array.isArray(pts) || !pts.length) return;
    var first = pts[0] || {};
    var editing = !('routeId' in first) && !('lineAlpha' in first);
    var alpha = Z.num(first.lineAlpha, 1);
    var selected = first.isSelected === true;
    var color = editing ? C.Color.CYAN : (selected ? C.Color.YELLOW : C.Color.ORANGERED);
    var id = editing ? 'flight_path' : 'route_' + Z.text(first.routeId !== null && first.routeId !== undefined ? first.routeId : ri);
    var rec = { id: first.routeId, name: first.routeName, rcs_model: first.rcsName, teshis: first.teshis };
    if (pts.length >= 2) {
      put(ds, {
        id: id,
        polyline: { positions: pts.map(function (p) { return pos(p); }), width: selected ? 5 : 3,
          material: editing ? new C.PolylineDashMaterialProperty({ color: color }) : color.withAlpha(alpha) }
      }, { zefKind: editing ? 'flight_path' : 'route', zefIndex: ri, zefRecord: rec });
    }
    if (!editing && first.routeName) {
      put(ds, { position: pos(first), label: label(first.routeName, color) });
    }
    pts.forEach(function (p, pi) {
      put(ds, { position: pos(p),
        point: { pixelSize: selected ? 8 : 6, color: color.withAlpha(alpha), disableDepthTestDistance: Number.POSITIVE_INFINITY } },
        { zefKind: 'waypoint', zefIndex: pi, zefRoute: editing ? -1 : ri, zefRecord: p });
    });
  }

  // Trajectories carry lineAlpha; the ballistic set-up being prepared does not.
  function drawTrajectory(ds, pts, bi) {
    if (!Array.isArray(pts) || !pts.length) return;
    var setup = !('lineAlpha' in (pts[0] || {}));
    var alpha = Z.num((pts[0] || {}).lineAlpha, 1);
    if (pts.length >= 2) {
      put(ds, {
        id: (setup ? 'ballistic_setup' : 'trajectory_' + bi),
        polyline: { positions: pts.map(function (p) { return pos(p); }), width: setup ? 2 : 3,
          material: setup ? new C.PolylineDashMaterialProperty({ color: C.Color.ORANGE })
            : C.Color.CRIMSON.withAlpha(alpha) }
      });
    }
    var last = pts[pts.length - 1] || {};
    put(ds, { position: pos(last), point: { pixelSize: 7,
      color: (last.intercepted_by ? C.Color.LIME : C.Color.RED).withAlpha(alpha),
      disableDepthTestDistance: Number.POSITIVE_INFINITY } });
  }

  // The whole asset scene at once; what was drawn before is replaced.
  window.visualizeScene = function (assets, routes, ballistics) {
    Z.lastScene = [assets, routes, ballistics];
    var ds = source('scene');
    var n = drawPass(ds, function () {
      var radarIndex = 0;
      (Array.isArray(assets) ? assets : []).forEach(function (a) {
        if (!a || typeof a !== 'object') return;
        if (a.is_launcher) drawLauncher(ds, a);
        else drawRadar(ds, a, radarIndex++);
      });
      (Array.isArray(routes) ? routes : []).forEach(function (pts, ri) { drawRoute(ds, pts, ri); });
      (Array.isArray(ballistics) ? ballistics : []).forEach(function (pts, bi) { drawTrajectory(ds, pts, bi); });
    });
    if (window.ZEF_FIT_PENDING) {
      window.ZEF_FIT_PENDING = false;
      if (n) viewer.flyTo(ds, { duration: 1.0 });
    }
    Z.redraw();
    return n;
  };

  // Unit or symbology changes draw the last records again.
  Z.restyle = function () {
    if (Z.lastScene) window.visualizeScene.apply(null, Z.lastScene);
    if (Z.lastObstacles) window.visualizeObstacles(Z.lastObstacles);
    if (Z.lastPlaces) window.visualizePlaces(Z.lastPlaces);
    Z.redraw();
  };
  Z.redrawLabels = Z.restyle;

  window.visualizePlaces = function (places) {
    Z.lastPlaces = places;
    var ds = source('places');
    var n = drawPass(ds, function () {
      (Array.isArray(places) ? places : []).forEach(function (p) {
        if (!p || typeof p !== 'object') return;
        put(ds, {
          id: 'place_' + Z.text(p.id), position: pos(p, 'elevation'),
          point: { pixelSize: 9, color: C.Color.GOLD, outlineColor: C.Color.BLACK, outlineWidth: 1,
            disableDepthTestDistance: Number.POSITIVE_INFINITY },
          label: label((p.emoji ? p.emoji + ' ' : '') + Z.text(p.name), C.Color.GOLD)
        }, { zefKind: 'place', zefRecord: p });
      });
    });
    Z.redraw();
    return n;
  };

  window.visualizeObstacles = function (list) {
    Z.lastObstacles = list;
    var ds = source('obstacles');
    var n = drawPass(ds, function () {
      (Array.isArray(list) ? list : []).forEach(function (o) {
        if (!o || typeof o !== 'object') return;
        var tags = { zefKind: 'obstacle', zefRecord: o };
        if (!put(ds, marker({ id: 'obstacle_' + Z.text(o.id), position: pos(o, 'alt_msl'),
          label: label(o.name, C.Color.SANDYBROWN) }, o, 'OBS', C.Color.SANDYBROWN, 1), tags)) return;
        var r = Z.num(o.radius, 0);
        if (r > 0) {
          put(ds, { id: 'obstacle_' + Z.text(o.id) + '_pin', position: pos(o, 'none'),
            ellipse: { semiMajorAxis: r, semiMinorAxis: r, material: C.Color.SANDYBROWN.withAlpha(0.4) } }, tags);
        }
      });
    });
    Z.redraw();
    return n;
  };

  // ---- drawn shapes (CustomShapeFeature) ----------------------------------
  function shapeRing(s) {
    var c = s.geometry && s.geometry.coordinates;
    var ring = Array.isArray(c) && Array.isArray(c[0]) ? c[0] : [];
    return ring.filter(function (v) { return v && isFinite(Z.num(v.lat, NaN)) && isFinite(Z.num(v.lon, NaN)); });
  }

  function drawShape(ds, s, last) {
    if (!s || typeof s !== 'object') return;
    var ring = shapeRing(s);
    if (ring.length < 3) return;
    var p = s.properties || {};
    // The pending shape comes last; it has no metadata yet, or still its
    // drawn kind "Polygon" (committed shapes carry a lower-case kind).
    var pending = last && (!s._meta || p.type === 'Polygon');
    var color = css(p.color, C.Color.RED);
    var base = Z.num(p.alt_msl, 0), ext = Z.num(p.extrudedHeight, 0);
    var flat = ring.map(function (v) { return C.Cartesian3.fromDegrees(Z.num(v.lon), Z.num(v.lat), base); });
    var polygon = { hierarchy: flat, material: color.withAlpha(pending ? 0.25 : 0.4) };
    if (ext > 0) {
      polygon.height = base; polygon.extrudedHeight = base + ext;
      polygon.outline = true; polygon.outlineColor = color;
    } else if (base > 0) {
      polygon.height = base;
    }
    var id = 'shape_' + Z.text(s.id);
    var rec = { id: s.id, name: p.name, note: p.note, type: p.type, color: p.color, points: ring, teshis: s.teshis };
    if (!put(ds, { id: id, name: Z.text(p.name), polygon: polygon }, { zefKind: 'shape', zefRecord: rec, zefPending: pending })) return;
    if (pending) Z.pendingShapeId = Z.text(s.id);
    var part = { zefKind: 'shape', zefRecord: rec, zefFeatureId: id };
    put(ds, { id: id + '_pin_edge',
      polyline: { positions: ring.concat([ring[0]]).map(function (v) { return C.Cartesian3.fromDegrees(Z.num(v.lon), Z.num(v.lat), base + ext); }),
        width: 2, clampToGround: base + ext <= 0,
        material: pending ? new C.PolylineDashMaterialProperty({ color: color }) : color } }, part);
    var c = ring.reduce(function (a, v) { return [a[0] + Z.num(v.lon) / ring.length, a[1] + Z.num(v.lat) / ring.length]; }, [0, 0]);
    put(ds, { id: id + '_pin', position: C.Cartesian3.fromDegrees(c[0], c[1], base + ext), label: label(p.name, color) }, part);
  }

  // Every shape each time: a shape left out disappears. A click on empty map
  // discards the pending shape.
  window.visualizeCustomShapes = function (shapes) {
    var ds = source('shapes');
    Z.pendingShapeId = null;
    var list = Array.isArray(shapes) ? shapes : [];
    var n = drawPass(ds, function () { list.forEach(function (s, i) { drawShape(ds, s, i === list.length - 1); }); });
    Z.redraw();
    return n;
  };

  // Identities (APP-6D) shown beside live tracks and records.
  var teshis = {};
  ZEF.APP6 = {
    teshisUygula: function (key, code) { teshis[Z.text(key)] = Z.text(code); Z.restyle(); return true; },
    canliTeshisYukle: function (map) { if (map && typeof map === 'object') teshis = Object.assign({}, map); Z.restyle(); return true; },
    kod: function (key) { return teshis[Z.text(key)]; }
  };
  ZEF.Teshis = { tazele: function () { Z.restyle(); return true; } };
  ZEF.rcsModelleriAyarla = function (list) { Z.rcsModels = Array.isArray(list) ? list : []; return Z.rcsModels.length; };
  ZEF.BolgeUyari = { yukle: function (list) { Z.zoneAlerts = Array.isArray(list) ? list : []; return Z.zoneAlerts.length; } };
})();
