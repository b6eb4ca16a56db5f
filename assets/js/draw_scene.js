// Drawing the window's records: radars, routes, launch points, places, drawn
// shapes, analysis results. Names are shown as label text.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var viewer = Z.viewer;
  if (!viewer) return;

  function source(name) {
    Z.sources = Z.sources || {};
    if (!Z.sources[name]) {
      Z.sources[name] = new C.CustomDataSource(name);
      viewer.dataSources.add(Z.sources[name]);
    }
    return Z.sources[name];
  }
  Z.source = source;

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
  function routePoints(r) {
    var pts = r.points || r.waypoints || r.flight_points || [];
    return Array.isArray(pts) ? pts : [];
  }

  window.visualizeScene = function (scene) {
    scene = scene || {};
    var ds = source('scene');
    ds.entities.removeAll();
    (scene.radars || []).forEach(function (r, i) {
      var e = ds.entities.add({
        id: 'radar_' + Z.text(r.id !== undefined ? r.id : i), position: pos(r),
        point: { pixelSize: 10, color: C.Color.DODGERBLUE, outlineColor: C.Color.WHITE, outlineWidth: 2,
          disableDepthTestDistance: Number.POSITIVE_INFINITY },
        label: label(r.name)
      });
      e.zefKind = 'radar'; e.zefIndex = i; e.zefRecord = r;
      var rk = Z.num(r.range_km || r.range, 0);
      if (rk > 0) {
        ds.entities.add({
          position: pos(r, 'none'),
          ellipse: { semiMajorAxis: rk * 1000, semiMinorAxis: rk * 1000, fill: false, outline: true,
            outlineColor: C.Color.DODGERBLUE.withAlpha(0.7), height: 0 }
        });
      }
    });
    (scene.routes || []).forEach(function (r, ri) {
      var pts = routePoints(r);
      if (pts.length >= 2) {
        var e = ds.entities.add({
          id: 'route_' + Z.text(r.id !== undefined ? r.id : ri),
          polyline: { positions: pts.map(function (p) { return pos(p); }), width: 3,
            material: r.active === false ? C.Color.GRAY : C.Color.RED }
        });
        e.zefKind = 'route'; e.zefIndex = ri; e.zefRecord = r;
      }
      pts.forEach(function (p, pi) {
        var w = ds.entities.add({ position: pos(p), point: { pixelSize: 6, color: C.Color.ORANGE } });
        w.zefKind = 'waypoint'; w.zefIndex = pi; w.zefRoute = ri;
      });
    });
    (scene.launch_points || []).forEach(function (lp, i) {
      var e = ds.entities.add({
        id: 'lp_' + Z.text(lp.id !== undefined ? lp.id : i), position: pos(lp),
        point: { pixelSize: 10, color: C.Color.CRIMSON, outlineColor: C.Color.WHITE, outlineWidth: 2 },
        label: label(lp.name, C.Color.MISTYROSE)
      });
      e.zefKind = 'launcher'; e.zefIndex = i; e.zefRecord = lp;
    });
    if (scene.fit_view && ds.entities.values.length) viewer.flyTo(ds.entities, { duration: 1.0 });
    viewer.scene.requestRender();
    return ds.entities.values.length;
  };

  window.visualizePlaces = function (places) {
    var ds = source('places');
    ds.entities.removeAll();
    (places || []).forEach(function (p) {
      var e = ds.entities.add({
        id: 'place_' + Z.text(p.id), position: pos(p, 'elevation'),
        point: { pixelSize: 9, color: C.Color.GOLD, outlineColor: C.Color.BLACK, outlineWidth: 1,
          disableDepthTestDistance: Number.POSITIVE_INFINITY },
        label: label((p.emoji ? p.emoji + ' ' : '') + Z.text(p.name), C.Color.GOLD)
      });
      e.zefKind = 'place'; e.zefRecord = p;
    });
    return ds.entities.values.length;
  };

  window.visualizeCustomShapes = function (shapes) {
    var ds = source('shapes');
    ds.entities.removeAll();
    (shapes || []).forEach(function (s) {
      var ring = s.points || s.ring || s.coordinates || [];
      if (!Array.isArray(ring) || ring.length < 3) return;
      var color = C.Color.fromCssColorString(Z.text(s.color) || '#ff0000') || C.Color.RED;
      var h = Z.num(s.extrude_height || s.height, 0);
      var e = ds.entities.add({
        id: 'shape_' + Z.text(s.id),
        polygon: {
          hierarchy: ring.map(function (p) { return C.Cartesian3.fromDegrees(Z.num(p.lon), Z.num(p.lat)); }),
          material: color.withAlpha(0.35), outline: true, outlineColor: color,
          extrudedHeight: h > 0 ? h : undefined, height: 0
        }
      });
      e.zefKind = 'shape'; e.zefRecord = s;
    });
    return ds.entities.values.length;
  };

  window.visualizeDetections = function (list) {
    var ds = source('detections');
    ds.entities.removeAll();
    (list || []).forEach(function (d) {
      ds.entities.add({ position: pos(d), point: { pixelSize: 5, color: d.detected === false ? C.Color.RED : C.Color.LIME } });
    });
    return ds.entities.values.length;
  };

  window.visualizeCoverage = function (rec, colors) {
    var ds = source('coverage');
    var cov = rec && rec.coverage;
    if (!cov || typeof cov !== 'object') return 0;
    Object.keys(cov).forEach(function (alt) {
      var ring = cov[alt];
      if (!Array.isArray(ring) || ring.length < 3) return;
      var css = (colors && colors[alt]) || '#00ff00';
      var color = C.Color.fromCssColorString(css) || C.Color.LIME;
      ds.entities.add({
        id: 'coverage_' + Z.text(rec.id || rec.radar_id || '') + '_' + alt,
        polygon: {
          hierarchy: ring.map(function (p) {
            var lat = Array.isArray(p) ? p[0] : p.lat, lon = Array.isArray(p) ? p[1] : p.lon;
            return C.Cartesian3.fromDegrees(Z.num(lon), Z.num(lat));
          }),
          material: color.withAlpha(0.25), outline: true, outlineColor: color, height: Z.num(alt, 0)
        }
      });
    });
    return ds.entities.values.length;
  };

  window.clearAnalysisLayers = function () {
    ['coverage', 'detections'].forEach(function (n) { source(n).entities.removeAll(); });
    return true;
  };

  // Identities (APP-6D) shown beside live tracks and records.
  window.ZEF = window.ZEF || {};
  var teshis = {};
  window.ZEF.APP6 = {
    teshisUygula: function (key, code) { teshis[Z.text(key)] = Z.text(code); return true; },
    canliTeshisYukle: function (map) { if (map && typeof map === 'object') teshis = Object.assign({}, map); return true; },
    kod: function (key) { return teshis[Z.text(key)]; }
  };
  window.ZEF.Teshis = { tazele: function () { viewer.scene.requestRender(); return true; } };
  window.ZEF.rcsModelleriAyarla = function (list) { Z.rcsModels = Array.isArray(list) ? list : []; return Z.rcsModels.length; };
  window.ZEF.BolgeUyari = { yukle: function (list) { Z.zoneAlerts = Array.isArray(list) ? list : []; return Z.zoneAlerts.length; } };
})();
